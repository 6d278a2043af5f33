// Values of a request's query ("a=1&b=x%20y"), decoded as the account client encodes them.
#pragma once

#include <string>
#include <string_view>

namespace pelutiko {

// %XX becomes its byte and '+' a space; a '%' not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view text);

// The decoded value of the first parameter named `key`, or the empty text when there is none.
std::string QueryValue(std::string_view query, std::string_view key);

}  // namespace pelutiko
