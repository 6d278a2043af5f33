#include "family/espeak_voice.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace pelutiko {

namespace {

std::mutex& EspeakLock() {
  static std::mutex lock;
  return lock;
}

// The sample rate, or 0 when espeak-ng cannot start. Called with the lock held.
int StartEspeak() {
  static const int rate = [] {
    const int result = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    return result > 0 ? result : 0;
  }();
  return rate;
}

int CollectSamples(short* wav, int count, espeak_EVENT* events) {
  if (wav != nullptr && count > 0) {
    auto* out = static_cast<std::vector<int16_t>*>(events->user_data);
    out->insert(out->end(), wav, wav + count);
  }
  return 0;
}

}  // namespace

Result<std::string> EspeakIpa(const std::string& text) {
  std::lock_guard guard(EspeakLock());
  if (StartEspeak() == 0) return Fail("espeak-ng cannot start");
  if (espeak_SetVoiceByName("en-us") != EE_OK) return Fail("espeak-ng has no en-us voice");
  std::string ipa;
  const void* cursor = text.c_str();
  // Phoneme mode: IPA (bit 1), '_' between phonemes (bits 8-23).
  const int mode = espeakPHONEMES_IPA | ('_' << 8);
  while (cursor != nullptr) {
    const char* part = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, mode);
    if (part == nullptr) break;
    if (!ipa.empty() && *part != '\0') ipa += ' ';
    ipa += part;
  }
  return ipa;
}

Result<SynthesisedSpeech> EspeakSpeak(const std::string& text, const SpokenVoice& voice) {
  std::lock_guard guard(EspeakLock());
  const int rate = StartEspeak();
  if (rate == 0) return Fail("espeak-ng cannot start");
  if (espeak_SetVoiceByName(voice.name.c_str()) != EE_OK) return Fail("espeak-ng has no voice " + voice.name);
  espeak_SetParameter(espeakRATE, voice.wordsPerMinute, 0);
  espeak_SetParameter(espeakWORDGAP, voice.wordGapTenMs, 0);
  espeak_SetParameter(espeakPITCH, voice.pitch, 0);
  espeak_SetSynthCallback(CollectSamples);
  SynthesisedSpeech speech;
  speech.sampleRate = rate;
  const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, &speech.samples);
  espeak_Synchronize();
  // The next caller may want the defaults (the phonemizer does not depend on them).
  espeak_SetParameter(espeakWORDGAP, 0, 0);
  if (result != EE_OK) return Fail("espeak-ng could not speak");
  if (speech.samples.empty()) return Fail("espeak-ng gave no sound");
  return speech;
}

}  // namespace pelutiko
