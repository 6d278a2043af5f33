/*
 * Turns the microphone up in two steps: boost switches go off on the cards, then the level is set
 * through the sound server if one answers, otherwise card by card. A card that fails is logged and
 * does not stop the others.
 */
#include "audio/microphone_level.h"

#include <algorithm>

#include "audio/audio_log.h"

namespace pelutiko {

namespace {

// Bytes of multi-byte UTF-8 characters lie outside a to z and pass unchanged, so the Chinese
// pattern below can still match.
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool BoostLike(const std::string& name) {
  const std::string upper = UpperAscii(name);
  // Patterns must be in capitals, because the name is upper-cased before the search.
  for (const char* pattern : {"BOOST", "麦克风加强", "20DB"}) {
    if (upper.find(pattern) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool SetMicrophoneBoost(bool on, CardMixers& cards) {
  bool result = false;
  for (const std::string& card : cards.Cards()) {
    for (const MixerElement& element : cards.Elements(card)) {
      if (!element.captureSwitch || !BoostLike(element.name)) continue;
      if (cards.SetCaptureSwitch(card, element.name, on)) {
        qCInfo(lcAudio) << "mixer:" << card.c_str() << element.name.c_str() << (on ? "on" : "off");
        result = true;
      } else {
        qCInfo(lcAudio) << "mixer: cannot switch" << card.c_str() << element.name.c_str();
      }
    }
  }
  return result;
}

void SetEndpointLevelMax(SoundServer& server) {
  if (!server.SetDefaultSourceFull()) qCInfo(lcAudio) << "sound server: the default source was not turned up";
}

std::string MicrophoneElement(const std::vector<MixerElement>& elements) {
  for (const MixerElement& e : elements) {
    if (e.captureVolume && UpperAscii(e.name).find("MIC") != std::string::npos) return e.name;
  }
  // Tried only when no capture volume in the whole list mentions "mic": for "Capture" followed by
  // "Internal Mic", the result is "Internal Mic".
  for (const MixerElement& e : elements) {
    if (e.captureVolume && e.name == "Capture") return e.name;
  }
  return {};
}

bool MicrophoneLevel(int percent, CardMixers& cards, SoundServer& server) {
  SetMicrophoneBoost(false, cards);
  if (server.Answers()) {
    SetEndpointLevelMax(server);
    // True even if the server step failed; the cards' capture volumes are then left alone.
    return true;
  }
  qCInfo(lcAudio) << "no sound server answers; setting the cards' capture levels";
  percent = std::clamp(percent, 0, 100);
  bool result = false;
  for (const std::string& card : cards.Cards()) {
    const std::string element = MicrophoneElement(cards.Elements(card));
    if (element.empty()) continue;
    if (cards.SetCaptureVolume(card, element, percent)) {
      result = true;
    } else {
      qCInfo(lcAudio) << "mixer: cannot set" << card.c_str() << element.c_str();
    }
  }
  return result;
}

}  // namespace pelutiko
