/*
 * Converts text between GBK and UTF-8 with iconv, all or nothing: one shared routine grows its
 * output buffer as needed and returns nullopt if a sequence cannot be converted.
 */
#include "tools/gbk_text.h"

#include <cerrno>

#include <iconv.h>

namespace pelutiko {

namespace {

std::optional<std::string> Convert(std::string_view input, const char* from, const char* to) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string output;
  output.resize(input.size() * 4 + 16);
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  bool ok = true;
  while (inLeft > 0) {
    if (iconv(converter, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
      // iconv has already moved in and out past what it converted, so the loop resumes from there.
      // resize may move the storage, so out is rebuilt from its offset.
      if (errno == E2BIG) {
        const size_t used = static_cast<size_t>(out - output.data());
        output.resize(output.size() * 2);
        out = output.data() + used;
        outLeft = output.size() - used;
        continue;
      }
      ok = false;  // invalid or incomplete sequence
      break;
    }
  }
  // A null input makes iconv write out whatever it still holds. Empty text skips the loop and
  // gives an empty string.
  if (ok && iconv(converter, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) ok = false;
  iconv_close(converter);
  if (!ok) return std::nullopt;
  output.resize(static_cast<size_t>(out - output.data()));
  return output;
}

}  // namespace

std::optional<std::string> GbkToUtf8(std::string_view gbk) { return Convert(gbk, "GBK", "UTF-8"); }

std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return Convert(utf8, "UTF-8", "GBK"); }

}  // namespace pelutiko
