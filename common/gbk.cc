#include "common/gbk.h"

#include <iconv.h>

#include <cerrno>

namespace pelutiko {
namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Appends the conversion of `in` to `out`. Stops at the first byte sequence that cannot be
  // converted (invalid, or cut short at the end), leaving `in` at it, and returns false.
  bool Convert(std::string_view& in, std::string& out) {
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      const size_t result = iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
      if (result == static_cast<size_t>(-1) && errno != E2BIG) {
        ok = false;
        break;
      }
    }
    if (ok) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      if (iconv(handle_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) ok = false;
      out.append(buffer, static_cast<size_t>(outPtr - buffer));
    }
    in = std::string_view(inPtr, inLeft);
    return ok;
  }

 private:
  iconv_t handle_;
};

std::optional<std::string> ConvertStrict(std::string_view in, const char* from, const char* to) {
  Converter converter(to, from);
  if (!converter.valid()) return std::nullopt;
  std::string out;
  if (!converter.Convert(in, out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return ConvertStrict(utf8, "UTF-8", "GBK"); }

std::optional<std::string> GbkToUtf8(std::string_view gbk) { return ConvertStrict(gbk, "GBK", "UTF-8"); }

std::string GbkToUtf8Replacing(std::string_view gbk) {
  Converter converter("UTF-8", "GBK");
  std::string out;
  if (!converter.valid()) return out;
  while (!converter.Convert(gbk, out)) {
    out += kReplacementCharacter;
    if (gbk.empty()) break;
    // A lead byte whose trail byte is missing or invalid stands alone.
    gbk.remove_prefix(1);
  }
  return out;
}

}  // namespace pelutiko
