#pragma once
// The C library keeps the memory that a program frees and gives back to the system only what lies
// at the very end of a heap. Left to itself it also raises its mapping threshold to the size of
// every large block freed (up to 32 MiB), after which large blocks (an answer's recording copy,
// features and search memory, the web engine's own buffers) come from the heap too, and their
// pages stay resident behind whatever is allocated after them: over many answers the GUI
// thread's heap kept growing that way. Fixed thresholds keep the resident set flat.

namespace pelutiko {

// Blocks of this size and larger get memory of their own from the system, which goes back to it
// when they are freed.
inline constexpr int kOwnMappingBytes = 128 * 1024;
// Free memory at the end of a heap beyond this is given back at once.
inline constexpr int kHeapTrimBytes = 128 * 1024;

// Fixes both thresholds at the values above (the C library's own starting values), which also
// stops the C library from moving them. Call it first thing in main. True when the C library
// took both.
bool FixHeapThresholds();

}  // namespace pelutiko
