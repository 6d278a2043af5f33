/*
 * Cuts delimited text into fields and reads a leading decimal number, both in a single pass from
 * left to right.
 */
#include "movie/split_text.h"

#include <limits>

namespace pelutiko {

QStringList SplitText(const QString& text, QChar separator) {
  QStringList fields;
  qsizetype position = 0;
  while (position < text.size()) {
    const qsizetype next = text.indexOf(separator, position);
    if (next < 0) {
      fields.append(text.mid(position));
      break;
    }
    fields.append(text.mid(position, next - position));
    // For "a||b" this gives "a", "" and "b"; for "a|" the position reaches the end, so no empty
    // last field follows.
    position = next + 1;
  }
  return fields;
}

int32_t ParseRecordIndex(const QString& text) {
  qsizetype i = 0;
  auto isBlank = [](QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
  };
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int64_t value = 0;
  // One above the largest int32, so that -2147483648 can still be reached; a positive value is
  // lowered by one below.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i].unicode() - u'0');
    if (value > kLimit) value = kLimit;  // keep going through the digits, saturated
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

}  // namespace pelutiko
