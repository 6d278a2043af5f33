#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelutiko {

// Course files hold their texts in GBK (code page 936); the tool speaks UTF-8.
// Nullopt when the input is not valid in its encoding or has no form in the other one.
std::optional<std::string> GbkToUtf8(std::string_view gbk);
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

}  // namespace pelutiko
