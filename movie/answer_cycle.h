#pragma once
// The audio side of the program: microphone level, the capture/playback devices and the answer
// cycle from "RecordStart" to the score. It owns the recording state (the expected phrase,
// RecordingBuffer, `recording`, `voiceStarted`, `voiceStart`, `sampleCount`, the energy
// tracking). The dispatcher and the navigation branches call it; NoAnswerCycle stands in when no
// audio side is wired in (shell/subsystems.cc).
#include <cstdint>

class QEvent;

namespace pelutiko {

class AnswerCycle {
 public:
  virtual ~AnswerCycle() = default;
  // Start-up step 4: set the microphone level (per cent).
  virtual void MicrophoneLevel(int /*percent*/) {}
  // Start-up step 11: initialise the recording members, open the devices, allocate RecordingBuffer.
  virtual void PrepareRecording() {}
  // Close both devices and release RecordingBuffer (close request and "window_close").
  virtual void ReleaseRecording() {}
  virtual void CaptureStop() {}
  virtual void PlaybackStop() {}
  // "ReStart", between PlaybackStop and CaptureStop: `voiceStarted` and `recording` become false
  // and the utterance recorded so far gets length 0 (`sampleCount` := `voiceStart`).
  virtual void AbandonAnswer() {}
  // "RecordStart" with the parsed phrase index (-1: microphone test), and "RecordEnd".
  virtual void RecordStart(int32_t /*index*/) {}
  virtual void RecordEnd() {}
  // The dialog hands every event of a user-defined type here first (the answer cycle's posted
  // messages); true when it was handled.
  virtual bool HandleEvent(QEvent* /*event*/) { return false; }
};

class NoAnswerCycle : public AnswerCycle {};

}  // namespace pelutiko
