/*
 * Finds one parameter in a query string by scanning its pairs from the left and decoding as it
 * goes.
 */
#include "server/query_text.h"

#include "common/text_helpers.h"

namespace pelutiko {

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
               HexDigitValue(text[i + 2]) >= 0) {
      // For "%20" this is 2 * 16 + 0 = 32, a space; the loop's own step then passes the last
      // digit.
      decoded += char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const size_t equals = pair.find('=');
    // Decoding comes after the split at '&' and '=', so an encoded %26 or %3D stays inside its
    // value.
    if (PercentDecode(pair.substr(0, equals)) == key) {
      return equals == std::string_view::npos ? std::string() : PercentDecode(pair.substr(equals + 1));
    }
  }
  return {};
}

}  // namespace pelutiko
