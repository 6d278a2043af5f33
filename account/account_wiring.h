// The account client as the program's AccountCommands: the branches of
// account_client.h over the dialog's state, movie host, message boxes and
// settings store, with libcurl for HTTP.
//
// Course settings (Resource/course.ini):
//   accountServer, loginServer   "host[:port]", or "https://host[:port]" for TLS
//   signSalt                     the login server's signing salt
//   accountConnectTimeout        seconds, default 30
//   accountTimeout               seconds for a whole request, default 60
#pragma once

#include <memory>

#include "account/account_client.h"

namespace pelutiko {

class AccountCommands;
class CourseSettings;
struct ProgramParts;

AccountConfig AccountConfigFromCourse(const CourseSettings& course);

std::unique_ptr<AccountCommands> MakeCourseAccountCommands(ProgramParts parts);

}  // namespace pelutiko
