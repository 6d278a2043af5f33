#pragma once
// The training's log arithmetic: exact sums over a true log zero (minus infinity).
//
// The engine's LogAdd (speech/recognition/mixture_likelihood.h) gives other values on purpose:
// it drops a term more than ln(1e10) below the other, takes sums below -5e9 as -1e10 and uses
// its own exp and log, and the course's scores depend on those bits. Re-estimation wants the
// exact posteriors of every component, so training keeps its own.
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace pelutiko {

constexpr double kExactLogZero = -std::numeric_limits<double>::infinity();
inline const double kLogTwoPi = std::log(2.0 * std::numbers::pi);

// log(exp(a) + exp(b)).
inline double ExactLogSum(double a, double b) {
  if (a == kExactLogZero) return b;
  if (b == kExactLogZero) return a;
  if (a < b) std::swap(a, b);
  return a + std::log1p(std::exp(b - a));
}

// log(p), or kExactLogZero for p <= 0.
inline double ExactLog(double p) { return p > 0.0 ? std::log(p) : kExactLogZero; }

}  // namespace pelutiko
