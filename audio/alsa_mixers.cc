/*
 * Lists the sound cards and reads or sets their capture controls through alsa-lib. Apart from the
 * card listing, each call opens the card's mixer through WithMixer, does its work in a callback
 * and closes it again. Element pointers belong to the open mixer, so they must not leave that
 * callback.
 */
#include "audio/alsa_mixers.h"

#include <alsa/asoundlib.h>

#include <functional>

#include "audio/audio_log.h"

namespace pelutiko {

namespace {

// Opens the card's mixer, runs `use` on it and closes it; false when it cannot be opened.
bool WithMixer(const std::string& card, const std::function<void(snd_mixer_t*)>& use) {
  snd_mixer_t* mixer = nullptr;
  if (snd_mixer_open(&mixer, 0) < 0) return false;
  // Attach, register and load must run in this order; the first error skips the rest, and the
  // mixer is closed on that path too.
  int e = snd_mixer_attach(mixer, card.c_str());
  if (e >= 0) e = snd_mixer_selem_register(mixer, nullptr, nullptr);
  if (e >= 0) e = snd_mixer_load(mixer);
  if (e < 0) {
    qCInfo(lcAudio) << "mixer: cannot open" << card.c_str() << snd_strerror(e);
    snd_mixer_close(mixer);
    return false;
  }
  use(mixer);
  snd_mixer_close(mixer);
  return true;
}

snd_mixer_elem_t* FindElement(snd_mixer_t* mixer, const std::string& name) {
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr; e = snd_mixer_elem_next(e)) {
    // Inactive elements are passed over, and the first active one with this name wins, whatever
    // its index.
    if (snd_mixer_selem_is_active(e) && name == snd_mixer_selem_get_name(e)) return e;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> AlsaCardMixers::Cards() {
  std::vector<std::string> cards;
  // -1 asks alsa-lib for the first card; it sets the index back to -1 after the last.
  int index = -1;
  while (snd_card_next(&index) >= 0 && index >= 0) cards.push_back("hw:" + std::to_string(index));
  return cards;
}

std::vector<MixerElement> AlsaCardMixers::Elements(const std::string& card) {
  std::vector<MixerElement> elements;
  WithMixer(card, [&](snd_mixer_t* mixer) {
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e != nullptr; e = snd_mixer_elem_next(e)) {
      if (!snd_mixer_selem_is_active(e)) continue;
      elements.push_back({snd_mixer_selem_get_name(e), snd_mixer_selem_has_capture_switch(e) != 0,
                          snd_mixer_selem_has_capture_volume(e) != 0});
    }
  });
  return elements;
}

bool AlsaCardMixers::SetCaptureSwitch(const std::string& card, const std::string& element, bool on) {
  // Stays false when the mixer does not open or the element is not found.
  bool done = false;
  WithMixer(card, [&](snd_mixer_t* mixer) {
    if (snd_mixer_elem_t* e = FindElement(mixer, element)) {
      done = snd_mixer_selem_set_capture_switch_all(e, on ? 1 : 0) >= 0;
    }
  });
  return done;
}

bool AlsaCardMixers::SetCaptureVolume(const std::string& card, const std::string& element, int percent) {
  bool done = false;
  WithMixer(card, [&](snd_mixer_t* mixer) {
    snd_mixer_elem_t* e = FindElement(mixer, element);
    long min = 0;
    long max = 0;
    if (e == nullptr || snd_mixer_selem_get_capture_volume_range(e, &min, &max) < 0) return;
    // Maps percent onto the card's own range in whole numbers: with 0 to 63, 50 gives 3150 / 100 =
    // 31.
    done = snd_mixer_selem_set_capture_volume_all(e, min + (max - min) * percent / 100) >= 0;
  });
  return done;
}

}  // namespace pelutiko
