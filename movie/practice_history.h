#pragma once
// The practice history on this computer, as the rest of the program sees it. The answer cycle
// hands each scored answer to an AnswerRecorder before the score reaches the movie; navigation
// tells the history when a practice opens and closes and carries out the progress page's
// commands. NoPracticeHistory stands in when no history is wired in.
#include <cstdint>

#include <QString>

namespace pelutiko {

class AnswerRecorder {
 public:
  virtual ~AnswerRecorder() = default;
  // A scored answer of the open practice (never a microphone test): the phrase index, the score
  // as the movie receives it, and the "wordMarks" text. Returns once the answer is kept or
  // dropped; it never stops the answer from reaching the movie.
  virtual void AnswerScored(int32_t /*phraseIndex*/, int32_t /*score*/, const QString& /*wordMarks*/) {}
};

class PracticeHistory : public AnswerRecorder {
 public:
  // A practice movie of `unit` opened for `user`; and closed (no effect when none is open).
  virtual void PracticeOpened(const QString& /*user*/, const QString& /*unit*/) {}
  virtual void PracticeClosed() {}
  // The progress summary of `user` as JSON, for the page's "progressData".
  virtual QString ProgressData(const QString& /*user*/) { return QString(); }
  // Writes the whole history as CSV into the user's Documents folder; the file's path, or empty
  // when nothing could be written.
  virtual QString ExportCsv() { return QString(); }
  // Forgets every answer and practice; true when the history is empty afterwards.
  virtual bool EraseAll() { return false; }
};

class NoPracticeHistory : public PracticeHistory {};

}  // namespace pelutiko
