#pragma once
// The ALSA cards' simple mixer controls through alsa-lib.
#include "audio/mixer_controls.h"

namespace pelutiko {

class AlsaCardMixers : public CardMixers {
 public:
  std::vector<std::string> Cards() override;
  std::vector<MixerElement> Elements(const std::string& card) override;
  bool SetCaptureSwitch(const std::string& card, const std::string& element, bool on) override;
  bool SetCaptureVolume(const std::string& card, const std::string& element, int percent) override;
};

}  // namespace pelutiko
