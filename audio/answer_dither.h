#pragma once
// The answer's faint dither. A recording can hold runs of exact digital zeros (a microphone with a
// noise gate, a sound server that fills a gap with silence), which no microphone in a room hears;
// how many of them an answer holds can flip the decision between two close phrases. Before an
// answer is scored, every sample gets -1, 0 or +1 added (1/4, 1/2, 1/4: the sum of two fair
// coin flips, the usual triangular dither at one unit of the 16-bit scale), saturating at the
// 16-bit limits. The generator starts from the same seed for every answer, so the same recording
// always gets the same score.
#include <cstdint>

namespace pelutiko {

void AddAnswerDither(int16_t* samples, int32_t count);

}  // namespace pelutiko
