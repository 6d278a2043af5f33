/*
 * Builds the text in one pass; each mark adds at least its decision, so an empty `text` means the
 * first mark.
 */
#include "audio/word_marks.h"

namespace pelutiko {

QString FormatWordMarks(const std::vector<WordMark>& marks) {
  QString text;
  for (const WordMark& mark : marks) {
    if (!text.isEmpty()) text += u'|';
    for (const QChar c : QString::fromUtf8(mark.word)) {
      if (c == u'%') {
        // Escaping '%' too keeps a literal "%7C" distinct, as "%257C".
        text += u"%25";
      } else if (c == u'|') {
        text += u"%7C";
      } else if (c == u':') {
        text += u"%3A";
      } else {
        text += c;
      }
    }
    text += mark.good ? u":1" : u":0";
  }
  return text;
}

}  // namespace pelutiko
