#include "audio/program_answer_cycle.h"

#include "audio/alsa_mixers.h"
#include "audio/portaudio_wave.h"
#include "audio/pulse_server.h"
#include "audio/recording_cycle.h"
#include "movie/program_parts.h"

namespace pelutiko {

std::unique_ptr<AnswerCycle> MakeProgramAnswerCycle(const ProgramParts& parts) {
  RecordingCycleParts cycle{parts.movie,
                            parts.unit,
                            parts.boxes,
                            parts.dialog,
                            std::make_unique<CaptureDevice>(MakePortAudioInput()),
                            std::make_unique<PlaybackDevice>(MakePortAudioOutput()),
                            std::make_unique<EngineScorer>(),
                            std::make_unique<AlsaCardMixers>(),
                            std::make_unique<PulseSoundServer>()};
  cycle.recorder = parts.recorder;
  return std::make_unique<RecordingCycle>(std::move(cycle));
}

}  // namespace pelutiko
