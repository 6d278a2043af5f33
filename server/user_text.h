// What the service accepts as a user id or nickname: GBK bytes, as the client sends them, with no
// control characters (no NUL, CR, LF, tab or DEL), so that a stored name cannot break a line,
// a terminal or the client's zero-terminated texts.
#pragma once

#include <string_view>

namespace pelutiko {

bool IsCleanUserText(std::string_view gbk);

}  // namespace pelutiko
