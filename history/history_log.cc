/*
 * Defines the Qt logging category that filter rules address as pelutiko.history.
 */
#include "history/history_log.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcHistory, "pelutiko.history")

}  // namespace pelutiko
