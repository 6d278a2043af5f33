#include "family/espeak_voice.h"

#include <espeak-ng/speak_lib.h>

#include <mutex>
#include <string>

#include "common/loaded_library.h"

namespace pelutiko {

namespace {

std::mutex& EspeakLock() {
  static std::mutex lock;
  return lock;
}

// espeak-ng's library is loaded when a parent's unit first needs it, not with the program: it
// and what it brings (its sound output, the speed changer) were loaded before every start's
// first frame, and most runs never make a unit.
struct Espeak {
  decltype(&espeak_Initialize) Initialize = nullptr;
  decltype(&espeak_SetVoiceByName) SetVoiceByName = nullptr;
  decltype(&espeak_TextToPhonemes) TextToPhonemes = nullptr;
  decltype(&espeak_SetParameter) SetParameter = nullptr;
  decltype(&espeak_SetSynthCallback) SetSynthCallback = nullptr;
  decltype(&espeak_Synth) Synth = nullptr;
  decltype(&espeak_Synchronize) Synchronize = nullptr;
  int rate = 0;  // 0: espeak-ng cannot start
};

// Loads and starts espeak-ng once. Called with the lock held.
const Espeak& StartEspeak() {
  static const Espeak espeak = [] {
    Espeak e;
    std::string why;
    void* library = OpenLibrary("libespeak-ng.so.1", &why);
    if (library == nullptr) return e;
    if (!FindFunction(library, "espeak_Initialize", e.Initialize) ||
        !FindFunction(library, "espeak_SetVoiceByName", e.SetVoiceByName) ||
        !FindFunction(library, "espeak_TextToPhonemes", e.TextToPhonemes) ||
        !FindFunction(library, "espeak_SetParameter", e.SetParameter) ||
        !FindFunction(library, "espeak_SetSynthCallback", e.SetSynthCallback) ||
        !FindFunction(library, "espeak_Synth", e.Synth) ||
        !FindFunction(library, "espeak_Synchronize", e.Synchronize)) {
      CloseLibrary(library);
      return Espeak{};
    }
    const int result = e.Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    e.rate = result > 0 ? result : 0;
    return e;
  }();
  return espeak;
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
  const Espeak& espeak = StartEspeak();
  if (espeak.rate == 0) return Fail("espeak-ng cannot start");
  if (espeak.SetVoiceByName("en-us") != EE_OK) return Fail("espeak-ng has no en-us voice");
  std::string ipa;
  const void* cursor = text.c_str();
  // Phoneme mode: IPA (bit 1), '_' between phonemes (bits 8-23).
  const int mode = espeakPHONEMES_IPA | ('_' << 8);
  while (cursor != nullptr) {
    const char* part = espeak.TextToPhonemes(&cursor, espeakCHARS_UTF8, mode);
    if (part == nullptr) break;
    if (!ipa.empty() && *part != '\0') ipa += ' ';
    ipa += part;
  }
  return ipa;
}

Result<SynthesisedSpeech> EspeakSpeak(const std::string& text, const SpokenVoice& voice) {
  std::lock_guard guard(EspeakLock());
  const Espeak& espeak = StartEspeak();
  if (espeak.rate == 0) return Fail("espeak-ng cannot start");
  if (espeak.SetVoiceByName(voice.name.c_str()) != EE_OK) return Fail("espeak-ng has no voice " + voice.name);
  espeak.SetParameter(espeakRATE, voice.wordsPerMinute, 0);
  espeak.SetParameter(espeakWORDGAP, voice.wordGapTenMs, 0);
  espeak.SetParameter(espeakPITCH, voice.pitch, 0);
  espeak.SetSynthCallback(CollectSamples);
  SynthesisedSpeech speech;
  speech.sampleRate = espeak.rate;
  const espeak_ERROR result = espeak.Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, &speech.samples);
  espeak.Synchronize();
  // The next caller may want the defaults (the phonemizer does not depend on them).
  espeak.SetParameter(espeakWORDGAP, 0, 0);
  if (result != EE_OK) return Fail("espeak-ng could not speak");
  if (speech.samples.empty()) return Fail("espeak-ng gave no sound");
  return speech;
}

}  // namespace pelutiko
