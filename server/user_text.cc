#include "server/user_text.h"

#include <algorithm>

#include "common/gbk.h"

namespace pelutiko {

bool IsCleanUserText(std::string_view gbk) {
  const bool control = std::any_of(gbk.begin(), gbk.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  // The converter refuses lone lead bytes and pairs GBK leaves unassigned.
  return !control && GbkToUtf8(gbk).has_value();
}

}  // namespace pelutiko
