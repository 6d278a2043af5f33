/*
 * Defines the logging category that the audio code's messages go through.
 */
#include "audio/audio_log.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcAudio, "pelutiko.audio")

}  // namespace pelutiko
