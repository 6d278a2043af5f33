#pragma once
// The C library keeps the memory that a program frees and gives back to the system only what lies
// at the very end of a heap. In the running program the GUI thread's heap (the web engine's side
// of the process allocates on it too) keeps growing that way over many answers: pages freed long
// ago stay resident behind one live block at the end. Handing the free pages back after each
// answer keeps the resident set flat.

namespace pelutiko {

// Gives the free pages of every heap arena back to the system. Safe on any thread; it holds each
// arena's lock while it walks that arena, so call it off the GUI thread.
void ReturnFreeHeapPages();

}  // namespace pelutiko
