#pragma once
// The process's espeak-ng, through its library: phonemes of a word for the unit's lexicon, and
// the spoken prompts in the lessons' voice. espeak-ng keeps one global state, so every call takes
// one lock; it is initialised on first use and never opens a sound device.
#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// The voice the course's lessons speak in (course/movies/build.py: en-us+f2, 120 words a
// minute, 60 ms between words, pitch 55).
struct SpokenVoice {
  std::string name = "en-us+f2";
  int wordsPerMinute = 120;
  int wordGapTenMs = 6;
  int pitch = 55;
};

struct SynthesisedSpeech {
  std::vector<int16_t> samples;  // mono
  int sampleRate = 0;
};

// The American English phonemes of `text` in IPA, one phoneme a token separated by '_', words by
// spaces ("h_ə_l_ˈoʊ"). A failure when espeak-ng cannot start.
Result<std::string> EspeakIpa(const std::string& text);

// `text` spoken in `voice`.
Result<SynthesisedSpeech> EspeakSpeak(const std::string& text, const SpokenVoice& voice = {});

}  // namespace pelutiko
