#pragma once
// Conversion between UTF-8 and the GBK bytes (code page 936) that course files, digests, account
// requests and the account service's replies use.
#include <optional>
#include <string>
#include <string_view>

namespace pelutiko {

// The GBK bytes of a UTF-8 text, or nothing when the text is not valid UTF-8 or holds a character
// that GBK cannot represent.
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// The UTF-8 form of GBK bytes, or nothing when they are not valid GBK.
std::optional<std::string> GbkToUtf8(std::string_view gbk);

// The UTF-8 form of GBK bytes for display: bytes that are not valid GBK become U+FFFD, so any
// reply, even binary, gives a displayable text.
std::string GbkToUtf8Replacing(std::string_view gbk);

}  // namespace pelutiko
