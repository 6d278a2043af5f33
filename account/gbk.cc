#include "account/gbk.h"

#include <iconv.h>
#include <cerrno>

namespace pelutiko {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~Converter() {
    if (handle_ != reinterpret_cast<iconv_t>(-1)) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible; returns false at the first byte sequence that
  // cannot be converted, leaving `in` pointing at it.
  bool Convert(std::string_view& in, std::string& out) {
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char buffer[256];
    bool ok = true;
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      const size_t result = iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buffer, outPtr - buffer);
      if (result == static_cast<size_t>(-1) && errno != E2BIG) {
        ok = false;
        break;
      }
    }
    if (ok) {
      char* outPtr = buffer;
      size_t outLeft = sizeof(buffer);
      iconv(handle_, nullptr, nullptr, &outPtr, &outLeft);
      out.append(buffer, outPtr - buffer);
    }
    in = std::string_view(inPtr, inLeft);
    return ok;
  }

 private:
  iconv_t handle_;
};

}  // namespace

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  Converter converter("GBK", "UTF-8");
  if (!converter.valid()) return std::nullopt;
  std::string out;
  if (!converter.Convert(utf8, out)) return std::nullopt;
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  Converter converter("UTF-8", "GBK");
  std::string out;
  if (!converter.valid()) return out;
  while (!converter.Convert(gbk, out)) {
    out += "\xEF\xBF\xBD";
    if (gbk.empty()) break;
    // A lead byte whose trail byte is missing or invalid stands alone.
    gbk.remove_prefix(1);
  }
  return out;
}

}  // namespace pelutiko
