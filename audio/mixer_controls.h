#pragma once
// What the microphone level needs from the system: the ALSA cards' simple mixer controls and a
// PulseAudio-compatible sound server. The real ones talk to alsa-lib and libpulse; tests use fakes.
#include <string>
#include <vector>

namespace pelutiko {

struct MixerElement {
  std::string name;  // the simple control's name, such as "Mic Boost" or "Capture"
  bool captureSwitch = false;
  bool captureVolume = false;
};

class CardMixers {
 public:
  virtual ~CardMixers() = default;
  // The cards that have a mixer, such as "hw:0".
  virtual std::vector<std::string> Cards() = 0;
  // The card's simple controls in mixer order; empty when its mixer cannot be opened.
  virtual std::vector<MixerElement> Elements(const std::string& card) = 0;
  // Every channel of the control; false when it cannot be written.
  virtual bool SetCaptureSwitch(const std::string& card, const std::string& element, bool on) = 0;
  // Every channel to min + (max - min) × percent / 100 of the control's range.
  virtual bool SetCaptureVolume(const std::string& card, const std::string& element, int percent) = 0;
};

class SoundServer {
 public:
  virtual ~SoundServer() = default;
  // Whether a PulseAudio-compatible server answers.
  virtual bool Answers() = 0;
  // Unmutes the default source and sets every channel to 100 %; false when a step failed.
  virtual bool SetDefaultSourceFull() = 0;
};

}  // namespace pelutiko
