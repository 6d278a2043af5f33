#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelutiko {

// One recording as the front end receives it: mono signed 16-bit samples.
// `channels` is always 1 and is not read by the front end.
struct Waveform {
  std::vector<int16_t> samples;
  int32_t sampleCount = 0;
  int32_t channels = 1;
  int32_t sampleRate = 16000;
};

// A matrix of `rows` x `cols` floats stored row by row; row i starts at i * cols.
// The acoustic models expect 39 columns per 10 ms frame (see features.h).
struct FeatureMatrix {
  // Largest number of rows a matrix may hold (about 500 s of frames).
  static constexpr int32_t kMaxRows = 49999;

  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<float> values;

  // Allocates rows x cols zeros when 1 <= rows <= kMaxRows and cols >= 1 and returns true.
  // Otherwise the matrix is left empty (0 rows, 0 columns, no storage) and the result is false.
  bool Create(int32_t rowCount, int32_t colCount);

  bool Empty() const { return rows == 0; }
  float* Row(int32_t i) {
    return values.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
  }
  const float* Row(int32_t i) const {
    return values.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(cols);
  }
};

}  // namespace pelutiko
