/*
 * Assembles the recording cycle the running program uses, from the movie-side parts it is given
 * and the real audio devices. The caller owns the result, which keeps references to what `parts`
 * and `engine` refer to.
 */
#include "audio/program_answer_cycle.h"

#include <QtGlobal>

#include "audio/alsa_mixers.h"
#include "audio/audio_log.h"
#include "audio/portaudio_wave.h"
#include "audio/pulse_server.h"
#include "audio/recording_cycle.h"
#include "common/serial_worker.h"
#include "movie/program_parts.h"

namespace pelutiko {

std::unique_ptr<AnswerCycle> MakeProgramAnswerCycle(const ProgramParts& parts, SpeechEngine& engine) {
  // Both stay null when the variable is set, and RecordingCycle::MicrophoneLevel then returns
  // without changing a level.
  std::unique_ptr<CardMixers> mixers;
  std::unique_ptr<SoundServer> server;
  // Tests of the whole program set this so that they never change the machine's own mixer.
  if (qEnvironmentVariableIsSet("PELUTIKO_KEEP_MIXER")) {
    qCInfo(lcAudio) << "PELUTIKO_KEEP_MIXER is set: the microphone level is left alone";
  } else {
    mixers = std::make_unique<AlsaCardMixers>();
    server = std::make_unique<PulseSoundServer>();
  }
  RecordingCycleParts cycle{parts.movie,
                            parts.unit,
                            parts.boxes,
                            parts.dialog,
                            std::make_unique<CaptureDevice>(MakePortAudioInput()),
                            std::make_unique<PlaybackDevice>(MakePortAudioOutput()),
                            std::make_unique<EngineScorer>(engine),
                            std::move(mixers),
                            std::move(server)};
  // Set by name because the `pause` member comes before it; the list above stops short of that
  // member, so it keeps its 300 ms default.
  cycle.recorder = parts.recorder;
  // With a worker given, the cycle creates none of its own, and its destructor waits for scoring
  // already queued here.
  cycle.scoreWorker = &EngineWorker();
  return std::make_unique<RecordingCycle>(std::move(cycle));
}

}  // namespace pelutiko
