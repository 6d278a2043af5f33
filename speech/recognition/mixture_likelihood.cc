#include "speech/recognition/mixture_likelihood.h"

#include <cmath>

#include "speech/recognition/likelihood_blocks.h"
#include "speech/recognition/log_math.h"

namespace pelutiko {

const double kMinLogDifference = -std::log(1e10);

namespace {

constexpr double kMixtureWeightFloor = 1e-5;
constexpr float kSkippedLogWeight = -11.5f;  // log weights at or below it are skipped

// Log-likelihood of one diagonal Gaussian before the log weight: single precision, rounded
// after every operation, dimensions in order. The batched kernels below must repeat exactly
// this sequence per lane.
float GaussianExponent(const float* frame, const float* mean, const float* variance, float gconst) {
  float d = gconst;
  for (int32_t i = 0; i < kModelDimension; ++i) {
    const float t = frame[i] - mean[i];
    d = d + t * t / variance[i];
  }
  return d * kExponentFactor;
}

}  // namespace

bool ComponentLogWeight(float weight, float* logWeight) {
  const float lw = static_cast<double>(weight) < kMixtureWeightFloor
                       ? static_cast<float>(kLogZero)
                       : static_cast<float>(std::log(static_cast<double>(weight)));
  *logWeight = lw;
  return lw > kSkippedLogWeight;
}

double LogAdd(double x, double y) {
  const double hi = x < y ? y : x;
  const double lo = x < y ? x : y;
  // Sums of terms that are both log zero stay log zero (ln 2 above -1e10 is not a value).
  if (hi < kLogZeroThreshold) return kLogZero;
  const double diff = lo - hi;
  if (diff < kMinLogDifference) return hi;
  if (UsingCLibraryForLogAdd()) return hi + std::log(1.0 + std::exp(diff));
  return hi + LogAddLog(1.0 + LogAddExp(diff));
}

float TransitionLogProb(const AcousticModelSet& models, int32_t modelId, int32_t from, int32_t to) {
  const HmmDefinition& model = models.models[static_cast<size_t>(modelId)];
  return models.transitions[static_cast<size_t>(model.transitionIndex)]
      .logProb[static_cast<size_t>(from - 1)][static_cast<size_t>(to - 1)];
}

double MixtureLogLikelihood(const StateDistribution& distribution, const float* frame) {
  double acc = kLogZero;
  for (int32_t k = 0; k < distribution.mixtureCount; ++k) {
    float lw;
    if (!ComponentLogWeight(distribution.weights[static_cast<size_t>(k)], &lw)) continue;
    const float g = GaussianExponent(frame, distribution.Mean(k), distribution.Variance(k),
                                     distribution.gconsts[static_cast<size_t>(k)]);
    const float term = lw + g;
    acc = LogAdd(acc, term);
  }
  return acc;
}

}  // namespace pelutiko
