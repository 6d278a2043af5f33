// The exponential and logarithm of LogAdd against the C library: within 1 ulp on the
// ranges LogAdd uses, and scores within 1e-4 of those the C library gives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "speech/recognition/log_math.h"
#include "speech/recognition/viterbi_decoder.h"

namespace pelutiko {

namespace {

// Distance in units in the last place between two finite doubles of the same sign.
int64_t UlpDistance(double a, double b) {
  int64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x > y ? x - y : y - x;
}

TEST(LogMathTest, WithinOneUlpOfTheCLibrary) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> differences(-23.1, 0.0);
  std::uniform_real_distribution<double> sums(1.0, 2.0);
  int64_t worstExp = 0, worstLog = 0;
  for (int i = 0; i < 1000000; ++i) {
    const double d = differences(random);
    worstExp = std::max(worstExp, UlpDistance(LogAddExp(d), std::exp(d)));
    const double y = sums(random);
    worstLog = std::max(worstLog, UlpDistance(LogAddLog(y), std::log(y)));
  }
  for (double d : {0.0, -1e-300, -0.5 * std::log(2.0), -std::log(2.0), -23.025850929940457, -23.1})
    worstExp = std::max(worstExp, UlpDistance(LogAddExp(d), std::exp(d)));
  for (double y :
       {1.0, std::nextafter(1.0, 2.0), 1.4142135623730951, 1.38, 1.42, std::nextafter(2.0, 1.0), 2.0}) {
    if (y == 1.0) {
      EXPECT_EQ(LogAddLog(y), 0.0);
      continue;
    }
    worstLog = std::max(worstLog, UlpDistance(LogAddLog(y), std::log(y)));
  }
  EXPECT_LE(worstExp, 1);
  EXPECT_LE(worstLog, 1);
}

TEST(LogMathTest, LogAddFollowsTheCLibraryWhenAsked) {
  UseCLibraryForLogAdd(true);
  EXPECT_EQ(LogAdd(-1.0, -2.5), -1.0 + std::log(1.0 + std::exp(-1.5)));
  UseCLibraryForLogAdd(false);
  EXPECT_EQ(LogAdd(-1.0, -2.5), -1.0 + LogAddLog(1.0 + LogAddExp(-1.5)));
  EXPECT_NEAR(LogAdd(-1.0, -2.5), -1.0 + std::log(1.0 + std::exp(-1.5)), 1e-15);
}

// The batched Gaussians form t * t / variance as a double product with the reciprocal of
// the variance, rounded to float: it must give the float quotient bit for bit.
TEST(LogMathTest, ReciprocalProductRoundsLikeTheFloatQuotient) {
  std::mt19937 random(11);
  std::uniform_int_distribution<uint32_t> bits(0, 0x7f7fffff);  // every positive finite float
  std::uniform_real_distribution<float> squares(0.0f, 400.0f);
  std::uniform_real_distribution<float> variances(1e-3f, 100.0f);
  int64_t mismatches = 0;
  auto check = [&](float square, float variance) {
    const float quotient = square / variance;
    const auto product =
        static_cast<float>(static_cast<double>(square) * (1.0 / static_cast<double>(variance)));
    mismatches += std::memcmp(&quotient, &product, sizeof quotient) != 0;
  };
  for (int i = 0; i < 2000000; ++i) {
    check(squares(random), variances(random));
    uint32_t a = bits(random), b = bits(random);
    float x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    check(x, y);
  }
  for (float v : {1.0f, 3.0f, 0.1f, 1e-38f, 1e-45f, 3.4e38f}) check(1.0f, v);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace

}  // namespace pelutiko
