#pragma once
// The C library keeps the memory that a program frees and gives back to the system only what lies
// at the very end of a heap. In the running program the GUI thread's heap (the web engine's side
// of the process allocates on it too) keeps growing that way over many answers: pages freed long
// ago stay resident behind one live block at the end. Two things keep the resident set flat:
// fixed allocation thresholds from the start, and handing the free pages back after each answer.

namespace pelutiko {

// Blocks of this size and larger get memory of their own from the system, which goes back to it
// when they are freed.
inline constexpr int kOwnMappingBytes = 128 * 1024;
// Free memory at the end of a heap beyond this is given back at once.
inline constexpr int kHeapTrimBytes = 128 * 1024;

// Fixes both thresholds at the values above, before anything is allocated that matters. Left to
// itself the C library raises its mapping threshold to the size of every large block freed (up to
// 32 MiB), after which an answer's buffers (recordings, features, the search's trellis) come from
// the heap instead and their pages stay there behind whatever is allocated after them.
// True when the C library took both.
bool FixHeapThresholds();

// Gives the free pages of every heap arena back to the system. Safe on any thread; it holds each
// arena's lock while it walks that arena, so call it off the GUI thread.
void ReturnFreeHeapPages();

}  // namespace pelutiko
