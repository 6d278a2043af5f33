#pragma once
// The run-time state that the main dialog owns, with the member names the command branches use.
// MainDialog derives from it, so `dialog.loggedIn`, `dialog.movieView` ... are its members;
// the branches (navigation, account, answer cycle) take a DialogState& and use them directly.
#include <cstdint>
#include <vector>

#include <QString>

namespace pelutiko {

class MovieHost;

struct DialogState {
  QString programFolder;   // base of every course file path; no trailing separator
  QString machineDigest;   // 32 hex characters, set by the account start-up step
  int32_t savedFrame = 0;  // frame of the main movie to return to
  QString currentLevel;
  bool engineLoaded = false;
  bool loggedIn = false;
  QString accountName;     // account name of the last sign-in or registration attempt
  QString passwordDigest;  // lowercase hex MD5 of that attempt's password

  // Answer cycle (recording and feedback); owned and used by the audio side.
  int32_t expectedIndex = -1;
  std::vector<int16_t> RecordingBuffer;  // 320000 samples once the recording is prepared
  bool recording = false;
  int32_t voiceStart = 0;
  int32_t sampleCount = 0;
  int32_t quietBlocks = 15;
  uint32_t lastIndex = 0;
  double minEnergy = 0;
  double maxEnergy = 0;
  bool voiceStarted = false;
  std::vector<double> energyHistory;

  MovieHost* movieView = nullptr;  // the movie host; set before any command arrives
};

}  // namespace pelutiko
