#include "shell/startup_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace pelutiko {

namespace {

double Ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Negative: no trace. Read once; the stamps come from the GUI thread only.
double Origin() {
  static const double origin = [] {
    const char* value = std::getenv(kStartupTraceVariable);
    if (!value || !*value) return -1.0;
    char* end = nullptr;
    const double nanoseconds = std::strtod(value, &end);
    // A small number ("1") is only the switch: the first stamp is the origin.
    return *end == '\0' && nanoseconds > 1e9 ? nanoseconds / 1e6 : Ms(CLOCK_MONOTONIC);
  }();
  return origin;
}

}  // namespace

void StartupStamp(const char* what) {
  const double origin = Origin();
  if (origin < 0) return;
  std::fprintf(stderr, "startup %s wall=%.1f cpu=%.1f gui=%.1f\n", what, Ms(CLOCK_MONOTONIC) - origin,
               Ms(CLOCK_PROCESS_CPUTIME_ID), Ms(CLOCK_THREAD_CPUTIME_ID));
}

}  // namespace pelutiko
