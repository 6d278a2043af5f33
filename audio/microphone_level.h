#pragma once
// The microphone level, set once at start-up before the capture device opens: boost switches off,
// then the microphone turned up. Failures skip the card (or end the server step) silently, apart
// from the log; the changes stay after the program ends.
#include "audio/mixer_controls.h"

namespace pelutiko {

// Switches every boost-like capture switch of every card on or off (names containing "boost" in
// any letter case, "20dB" or "麦克风加强"). True when at least one was set.
bool SetMicrophoneBoost(bool on, CardMixers& cards);

// Unmutes the server's default source at 100 %.
void SetEndpointLevelMax(SoundServer& server);

// Boost off; then, when a sound server answers, its default source to 100 % (the percentage is not
// used) and true; otherwise each card's microphone capture volume to `percent`, true when at
// least one card was set.
bool MicrophoneLevel(int percent, CardMixers& cards, SoundServer& server);

// The card's control that stands for the microphone's capture level: the first capture volume
// whose name mentions "mic", else the card's "Capture" master; empty when there is neither.
std::string MicrophoneElement(const std::vector<MixerElement>& elements);

}  // namespace pelutiko
