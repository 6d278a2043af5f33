#include "speech/features/features.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "speech/features/fft.h"
#include "speech/features/mel_filters.h"

namespace pelutiko {

// Rounding points: wherever the model files expect a value rounded to single precision it
// is stored in a float at that point; a compound expression whose result is rounded once
// is evaluated in double first. The transcendental functions are the double-precision
// ones, rounded to float.

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kPreEmphasis = 0.97f;
constexpr float kWindowSeconds = 0.025f;
constexpr float kShiftSeconds = 0.01f;
constexpr int32_t kDeltaWindow = 2;
constexpr float kDeltaDivisor = 10.0f;  // 2 * (1^2 + 2^2)
constexpr int32_t kLifterTableSize = 40;

// Hamming weight w(n) for a window of `length` samples.
float HammingWeight(int32_t n, int32_t length) {
  const float phi = static_cast<float>(2.0 * kPi / (length - 1));
  const float angle = static_cast<float>(n) * phi;
  const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
  return static_cast<float>(0.54 - 0.46 * static_cast<double>(c));
}

float DctScale() { return static_cast<float>(std::sqrt(2.0 / kFilterCount)); }

// cos((k + 0.5) * theta_n) of the cepstrum, n = 1..12. Only pi / 26 and theta_n are held
// in single precision: the angle, its cosine and the term it weights stay in double until
// the term is added to the single-precision sum.
double DctCosine(int32_t n, int32_t k) {
  const float piOverFilters = static_cast<float>(kPi / kFilterCount);
  const float theta = static_cast<float>(n) * piOverFilters;
  return std::cos((k + 0.5) * static_cast<double>(theta));
}

// One step of a cepstral sum: the double term rounded into the single-precision sum.
float AddDctTerm(float sum, float logEnergy, double cosine) {
  return static_cast<float>(static_cast<double>(sum) + static_cast<double>(logEnergy) * cosine);
}

float LifterWeight(int32_t n, int32_t lifterLength) {
  const float piOverLength = static_cast<float>(kPi / lifterLength);
  const float angle = static_cast<float>(n) * piOverLength;
  const float s = static_cast<float>(std::sin(static_cast<double>(angle)));
  return static_cast<float>(1.0 + (lifterLength / 2.0) * static_cast<double>(s));
}

float LogEnergy(float energy) {
  return static_cast<float>(std::log(static_cast<double>(std::max(energy, 1.0f))));
}

// Number of samples actually present: never more than the waveform holds.
int32_t UsableSampleCount(const Waveform& waveform) {
  const auto held = static_cast<int64_t>(waveform.samples.size());
  return static_cast<int32_t>(std::clamp<int64_t>(waveform.sampleCount, 0, held));
}

// Frame count, or 0 when the recording gives no frame that can be stored.
int32_t StorableFrameCount(int32_t sampleCount, int32_t fs) {
  if (fs < 1 || FftLengthFor(WindowLength(fs)) > kRealFftMaxLength || WindowLength(fs) < 2) {
    return 0;
  }
  const int32_t frames = FrameCount(sampleCount, fs);
  if (frames < 1 || frames > FeatureMatrix::kMaxRows) return 0;
  return frames;
}

// Cepstral mean subtraction, deltas, accelerations and the 39-column layout.
FeatureMatrix FinishFeatures(FeatureMatrix& statics, bool meanSubtraction) {
  const int32_t frames = statics.rows;
  if (meanSubtraction) {
    for (int32_t j = 0; j < kStaticCount; ++j) {
      float sum = 0.0f;
      for (int32_t t = 0; t < frames; ++t) sum += statics.Row(t)[j];
      const float mean = sum / static_cast<float>(frames);
      for (int32_t t = 0; t < frames; ++t) statics.Row(t)[j] -= mean;
    }
  }
  const FeatureMatrix deltas = Deltas(statics);
  const FeatureMatrix accelerations = Deltas(deltas);
  FeatureMatrix result;
  if (!result.Create(frames, kFeatureCount)) return result;
  for (int32_t t = 0; t < frames; ++t) {
    float* row = result.Row(t);
    std::copy_n(statics.Row(t), kStaticCount, row);
    std::copy_n(deltas.Row(t), kStaticCount, row + kStaticCount);
    std::copy_n(accelerations.Row(t), kStaticCount, row + 2 * kStaticCount);
  }
  return result;
}

}  // namespace

bool FeatureMatrix::Create(int32_t rowCount, int32_t colCount) {
  values.clear();
  values.shrink_to_fit();
  if (rowCount < 1 || rowCount > kMaxRows || colCount < 1) {
    rows = 0;
    cols = 0;
    return false;
  }
  rows = rowCount;
  cols = colCount;
  values.assign(static_cast<size_t>(rowCount) * static_cast<size_t>(colCount), 0.0f);
  return true;
}

int32_t WindowLength(int32_t sampleRate) {
  return static_cast<int32_t>(0.5 + kWindowSeconds * static_cast<float>(sampleRate));
}

int32_t FrameShift(int32_t sampleRate) {
  return static_cast<int32_t>(static_cast<float>(sampleRate) * kShiftSeconds + 0.5);
}

int32_t FrameCount(int32_t sampleCount, int32_t sampleRate) {
  if (sampleRate < 1) return 0;
  // The shift enters as its single-precision value, which makes an exact multiple of the
  // shift beyond the first window count one frame more; the models were made that way.
  const double frames =
      ((sampleCount - 0.025 * sampleRate) / static_cast<double>(kShiftSeconds)) / sampleRate;
  return static_cast<int32_t>(std::ceil(frames));
}

std::vector<float> PreEmphasize(const int16_t* samples, int32_t sampleCount) {
  std::vector<float> y;
  if (sampleCount < 2) return y;
  y.resize(static_cast<size_t>(sampleCount - 1));
  for (int32_t j = 0; j + 1 < sampleCount; ++j) {
    y[j] = static_cast<float>(samples[j + 1]) - kPreEmphasis * static_cast<float>(samples[j]);
  }
  return y;
}

std::vector<float> WindowFrame(const std::vector<float>& signal, int32_t start, int32_t length) {
  std::vector<float> frame(static_cast<size_t>(std::max(length, 0)), 0.0f);
  const auto size = static_cast<int64_t>(signal.size());
  for (int32_t n = 0; n < length; ++n) {
    const int64_t at = static_cast<int64_t>(start) + n;
    if (at >= 0 && at < size) frame[n] = HammingWeight(n, length) * signal[at];
  }
  return frame;
}

std::vector<float> MelFilterbank(const std::vector<float>& frame, int32_t sampleRate) {
  const std::vector<float> power = PowerSpectrum(frame);
  const MelFilters filters = MakeMelFilters(sampleRate, static_cast<int32_t>(power.size()));
  std::vector<float> logEnergies(kFilterCount);
  for (int32_t i = 0; i < kFilterCount; ++i) {
    const MelFilter& filter = filters.filters[i];
    float energy = 0.0f;
    for (int32_t k = filter.firstBin; k <= filter.lastBin; ++k) {
      energy += filter.weights[k - filter.firstBin] * power[k];
    }
    logEnergies[i] = LogEnergy(energy);
  }
  return logEnergies;
}

std::vector<float> CepstrumOfFrame(const float* logEnergies) {
  std::vector<float> cepstrum(kStaticCount);
  const float scale = DctScale();
  for (int32_t n = 1; n <= kCepstrumCount; ++n) {
    float sum = 0.0f;
    for (int32_t k = 0; k < kFilterCount; ++k) {
      sum = AddDctTerm(sum, logEnergies[k], DctCosine(n, k));
    }
    cepstrum[n - 1] = scale * sum;
  }
  float sum = 0.0f;
  for (int32_t k = 0; k < kFilterCount; ++k) sum += logEnergies[k];
  cepstrum[kCepstrumCount] = scale * sum;
  return cepstrum;
}

void Lifter(float* coefficients, int32_t lifterLength, int32_t count) {
  if (lifterLength <= 0) return;
  // The weight table of the last (length, count) pair. Each thread keeps its own, so the
  // front end can run on several threads at once.
  struct LifterTable {
    int32_t length = 0;
    int32_t count = 0;
    std::array<float, kLifterTableSize> weights{};
  };
  thread_local LifterTable table;
  if (table.length != lifterLength || table.count < std::min(count, kLifterTableSize)) {
    table.length = lifterLength;
    table.count = std::min(count, kLifterTableSize);
    for (int32_t n = 1; n <= table.count; ++n) table.weights[n - 1] = LifterWeight(n, lifterLength);
  }
  for (int32_t i = 0; i < count; ++i) {
    const float weight = i < kLifterTableSize ? table.weights[i] : LifterWeight(i + 1, lifterLength);
    coefficients[i] *= weight;
  }
}

FeatureMatrix Deltas(const FeatureMatrix& source) {
  FeatureMatrix result;
  if (!result.Create(source.rows, source.cols)) return result;
  const int32_t last = source.rows - 1;
  for (int32_t t = 0; t < source.rows; ++t) {
    float* out = result.Row(t);
    for (int32_t j = 0; j < source.cols; ++j) {
      float sum = 0.0f;
      for (int32_t k = 1; k <= kDeltaWindow; ++k) {
        const float ahead = source.Row(std::min(t + k, last))[j];
        const float behind = source.Row(std::max(t - k, 0))[j];
        sum += static_cast<float>(k) * (ahead - behind);
      }
      out[j] = sum / kDeltaDivisor;
    }
  }
  return result;
}

FeatureMatrix ComputeFeatures(const Waveform& waveform, bool meanSubtraction) {
  return ComputeFeatures(std::span<const int16_t>(waveform.samples.data(), UsableSampleCount(waveform)),
                         waveform.sampleRate, meanSubtraction);
}

FeatureMatrix ComputeFeatures(std::span<const int16_t> samples, int32_t sampleRate, bool meanSubtraction) {
  FeatureMatrix statics;
  const auto sampleCount = static_cast<int32_t>(samples.size());
  if (!statics.Create(StorableFrameCount(sampleCount, sampleRate), kStaticCount)) return statics;
  const int32_t fs = sampleRate;
  const int32_t length = WindowLength(fs);
  const int32_t shift = FrameShift(fs);
  const int32_t fftLength = FftLengthFor(length);
  const int32_t bins = fftLength / 2;

  // Everything that depends only on the frame geometry, computed once per call with the
  // same functions the step-by-step path uses per frame.
  std::vector<float> window(static_cast<size_t>(length));
  for (int32_t n = 0; n < length; ++n) window[n] = HammingWeight(n, length);
  const MelFilters filters = MakeMelFilters(fs, bins);
  // cosines[k][n - 1], so that the twelve sums of one frame advance together over k.
  std::array<std::array<double, kCepstrumCount>, kFilterCount> cosines;
  for (int32_t k = 0; k < kFilterCount; ++k) {
    for (int32_t n = 1; n <= kCepstrumCount; ++n) cosines[k][n - 1] = DctCosine(n, k);
  }
  const float scale = DctScale();

  // The pre-emphasised signal (see PreEmphasize) is made frame by frame, not kept whole.
  const int16_t* const x = samples.data();
  const auto signalLength = static_cast<int64_t>(std::max(sampleCount - 1, 0));
  std::vector<float> work(static_cast<size_t>(fftLength));
  std::vector<float> power(static_cast<size_t>(bins));
  std::array<float, kFilterCount> logEnergies;
  for (int32_t i = 0; i < statics.rows; ++i) {
    // Window the frame into the transform buffer; past the end of the signal it is zero.
    const int64_t start = static_cast<int64_t>(i) * shift;
    const auto inside = static_cast<int32_t>(std::clamp<int64_t>(signalLength - start, 0, length));
    for (int32_t n = 0; n < inside; ++n) {
      const float y = static_cast<float>(x[start + n + 1]) - kPreEmphasis * static_cast<float>(x[start + n]);
      work[n] = window[n] * y;
    }
    std::fill(work.begin() + inside, work.end(), 0.0f);
    RealFft(work.data(), fftLength);
    for (int32_t k = 0; k < bins; ++k) {
      power[k] = work[2 * k] * work[2 * k] + work[2 * k + 1] * work[2 * k + 1];
    }

    for (int32_t f = 0; f < kFilterCount; ++f) {
      const MelFilter& filter = filters.filters[f];
      const float* weight = filter.weights.data() - filter.firstBin;
      float energy = 0.0f;
      for (int32_t k = filter.firstBin; k <= filter.lastBin; ++k) energy += weight[k] * power[k];
      logEnergies[f] = LogEnergy(energy);
    }

    float* row = statics.Row(i);
    std::array<float, kCepstrumCount> sums{};
    float energySum = 0.0f;
    for (int32_t k = 0; k < kFilterCount; ++k) {
      const float e = logEnergies[k];
      for (int32_t n = 0; n < kCepstrumCount; ++n) sums[n] = AddDctTerm(sums[n], e, cosines[k][n]);
      energySum += e;
    }
    for (int32_t n = 0; n < kCepstrumCount; ++n) row[n] = scale * sums[n];
    row[kCepstrumCount] = scale * energySum;
    Lifter(row, kLifterLength, kCepstrumCount);
  }
  return FinishFeatures(statics, meanSubtraction);
}

FeatureMatrix ComputeFeaturesStraightforward(const Waveform& waveform, bool meanSubtraction) {
  FeatureMatrix statics;
  if (!statics.Create(StorableFrameCount(UsableSampleCount(waveform), waveform.sampleRate), kStaticCount))
    return statics;
  const int32_t fs = waveform.sampleRate;
  const int32_t length = WindowLength(fs);
  const int32_t shift = FrameShift(fs);
  const std::vector<float> y = PreEmphasize(waveform.samples.data(), UsableSampleCount(waveform));
  for (int32_t i = 0; i < statics.rows; ++i) {
    const std::vector<float> frame = WindowFrame(y, i * shift, length);
    const std::vector<float> logEnergies = MelFilterbank(frame, fs);
    std::vector<float> cepstrum = CepstrumOfFrame(logEnergies.data());
    Lifter(cepstrum.data(), kLifterLength, kCepstrumCount);
    std::copy(cepstrum.begin(), cepstrum.end(), statics.Row(i));
  }
  return FinishFeatures(statics, meanSubtraction);
}

}  // namespace pelutiko
