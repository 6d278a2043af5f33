#pragma once
// The movie variable "wordMarks": the expected phrase's words with their decisions, such as
// "hello:1|my:1|name:0". '%', '|' and ':' inside a word are written %25, %7C and %3A.
#include <vector>

#include <QString>

#include "audio/answer_scorer.h"

namespace pelutiko {

inline constexpr char kWordMarksVariable[] = "wordMarks";

QString FormatWordMarks(const std::vector<WordMark>& marks);

}  // namespace pelutiko
