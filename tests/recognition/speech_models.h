#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "speech/features/feature_matrix.h"
#include "speech/models/acoustic_model_writer.h"
#include "speech/models/phrase_writer.h"

namespace pelutiko {

// Acoustic models estimated from the features of real recordings, so that a recording is
// sure to match the phrase built from its own frames better than any other phrase. Used by
// the end-to-end tests and the benchmark.

// The features SpeechEvaluate computes for these samples (peak-normalised, mean-subtracted).
FeatureMatrix EvaluationFeatures(std::vector<int16_t> samples);

class ModelBuilder {
 public:
  // Starts a named model file with "sil", "sp" and "bghmm" (ids 0, 1, 2): silence from the
  // frames [silenceFirst, silenceEnd), a short pause that can be crossed within a frame, and
  // a broad background model over all frames with `backgroundMixtures` components.
  ModelBuilder(const FeatureMatrix& features, int32_t silenceFirst, int32_t silenceEnd,
               int32_t backgroundMixtures);

  // `phoneCount` phone models over consecutive equal parts of frames [first, end) of
  // `features`, each state from a third of its part, with `mixtures` components. Returns
  // their model ids in order.
  std::vector<int32_t> AddPhones(const FeatureMatrix& features, int32_t first, int32_t end,
                                 int32_t phoneCount, int32_t mixtures, const std::string& prefix);

  const AcousticModelFile& file() const { return file_; }
  AcousticModelFile& file() { return file_; }
  std::vector<uint8_t> Bytes() const;

  static constexpr int32_t kSilence = 0;
  static constexpr int32_t kShortPause = 1;
  static constexpr int32_t kBackground = 2;

 private:
  int32_t AddState(const FeatureMatrix& features, int32_t first, int32_t end, int32_t mixtures,
                   float varianceScale);
  int32_t AddModel(const std::string& name, int32_t s2, int32_t s3, int32_t s4, int32_t transition);

  AcousticModelFile file_;
  uint32_t random_ = 12345;
};

// A line-form phrase of two words of three phones each: silence, ids[0..2], a short pause,
// ids[3..5], silence. Without ids, the phrase has no models.
LinePhraseRecord TwoWordRecord(std::vector<std::string> words, const std::vector<int32_t>& ids);

}  // namespace pelutiko
