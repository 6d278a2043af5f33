/*
 * Declares the history logging category for the sources that log to it.
 */
#pragma once
#include <QLoggingCategory>

namespace pelutiko {

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

}  // namespace pelutiko
