#pragma once
// A trace of the start-up, for finding where the time to the first painted frame goes. With
// PELUTIKO_STARTUP_TRACE set, each StartupStamp writes one line to stderr:
//
//   startup <what> wall=<ms> cpu=<ms> gui=<ms>
//
// wall: milliseconds since the origin, which is the variable's value when that is a
// CLOCK_MONOTONIC time in nanoseconds (the parent's clock just before it started this process),
// and otherwise the first stamp; cpu: the CPU time of the whole process (all its threads) so far;
// gui: the CPU time of the calling thread (stamps are made on the GUI thread). Without the
// variable a stamp costs one check. Plain POSIX, so that the bare page (bench/startup) can stamp
// the same steps.

namespace pelutiko {

inline constexpr char kStartupTraceVariable[] = "PELUTIKO_STARTUP_TRACE";

void StartupStamp(const char* what);

}  // namespace pelutiko
