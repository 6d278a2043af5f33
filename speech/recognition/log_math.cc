/*
 * Computes the exponential and logarithm behind LogAdd by range reduction and fixed polynomials,
 * and holds a process-wide switch that asks for the C library instead. The two functions neither
 * read the switch nor check their arguments.
 */
#include "speech/recognition/log_math.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "speech/recognition/log_math_constants.h"

namespace pelutiko {

namespace {
std::atomic<bool> gUseCLibrary{false};
}  // namespace

void UseCLibraryForLogAdd(bool use) { gUseCLibrary.store(use, std::memory_order_relaxed); }
bool UsingCLibraryForLogAdd() { return gUseCLibrary.load(std::memory_order_relaxed); }

double LogAddExp(double x) {
  using namespace log_math;
  // x = k ln 2 + r, |r| <= ln 2 / 2; exp(r) from a rational approximation of r / (e^r - 1).
  const double k = std::nearbyint(x * kInvLn2);
  const double hi = x - k * kLn2Hi;
  const double lo = k * kLn2Lo;
  const double r = hi - lo;
  const double t = r * r;
  const double c = r - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
  const double y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  // At x = -708, k is -1021, so this power of two is still a normal double.
  return y * std::ldexp(1.0, static_cast<int>(k));
}

double LogAddLog(double y) {
  using namespace log_math;
  // y = 2^k m with m in [sqrt(2)/2, sqrt(2)); log(m) = log(1 + f) from s = f / (2 + f).
  const bool halve = y >= kSqrt2;
  // For y = 1.8, m is 0.9 and dk is 1, giving ln 2 + log(0.9).
  const double m = halve ? y * 0.5 : y;
  const double dk = halve ? 1.0 : 0.0;
  const double f = m - 1.0;
  const double s = f / (2.0 + f);
  const double z = s * s;
  const double w = z * z;
  const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
  const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
  const double r = t2 + t1;
  uint64_t bits;
  std::memcpy(&bits, &m, sizeof bits);
  const auto hx = static_cast<int32_t>((bits >> 32) & 0xfffff);
  // The OR is positive only when neither difference is negative, which tests both bounds at once;
  // m = 1.4 has high bits 0x66666 and takes this branch.
  if (((hx - kLogNearSqrt2Low) | (kLogNearSqrt2High - hx)) > 0) {
    const double hfsq = 0.5 * f * f;
    return dk * kLn2Hi - ((hfsq - (s * (hfsq + r) + dk * kLn2Lo)) - f);
  }
  return dk * kLn2Hi - ((s * (f - r) - dk * kLn2Lo) - f);
}

}  // namespace pelutiko
