#pragma once
#include <cstdint>

#include <QChar>
#include <QString>
#include <QStringList>

namespace pelutiko {

// Splits `text` at every `separator`. Empty text: no fields. A separator at the very end adds no
// empty last field; a leading or doubled separator gives an empty field. Fields are not trimmed.
QStringList SplitText(const QString& text, QChar separator);

// The "RecordStart" argument as a number: leading blanks, an optional sign, then decimal digits up
// to the first other character; no digits gives 0. Values beyond 32 bits saturate.
int32_t ParseRecordIndex(const QString& text);

}  // namespace pelutiko
