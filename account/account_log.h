#pragma once
// The account side's diagnostics: requests and their outcomes, never user texts, digests or
// request parameters.
#include <QLoggingCategory>

namespace pelutiko {

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

}  // namespace pelutiko
