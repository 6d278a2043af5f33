// The answer cycle hands each scored answer to the history before the movie learns the score,
// and never a microphone test.
#include <gtest/gtest.h>

#include "movie/practice_history.h"
#include "tests/audio/cycle_harness.h"
#include "tests/qt_printers.h"

namespace pelutiko {

namespace {

// Writes into the movie's call list, so the order against the movie calls shows.
struct ListRecorder : AnswerRecorder {
  QStringList& calls;
  explicit ListRecorder(QStringList& c) : calls(c) {}
  void AnswerScored(int32_t index, int32_t score, const QString& marks) override {
    calls << QStringLiteral("recorded %1 %2 %3").arg(index).arg(score).arg(marks);
  }
};

// The harness's cycle, made again with a recorder.
void AddRecorder(CycleHarness& h, AnswerRecorder& recorder) {
  auto scorer = std::make_unique<FakeScorer>();
  FakeScorer* raw = scorer.get();
  raw->score = h.scorer->score;
  raw->marks = h.scorer->marks;
  h.log.cycle = nullptr;
  h.cycle.reset();
  RecordingCycleParts parts{h.movie,
                            h.unit,
                            h.boxes,
                            &h.log,
                            std::make_unique<CaptureDevice>(h.input, std::chrono::milliseconds(1000)),
                            std::make_unique<PlaybackDevice>(h.output, std::chrono::milliseconds(1000)),
                            std::move(scorer),
                            nullptr,
                            nullptr,
                            std::chrono::milliseconds(0)};
  parts.recorder = &recorder;
  h.cycle = std::make_unique<RecordingCycle>(std::move(parts));
  h.scorer = raw;
  h.log.cycle = h.cycle.get();
}

std::string Quiet(int blocks) { return std::string(static_cast<size_t>(blocks), 'q'); }

TEST(AnswerHook, ScoredAnswerIsRecordedBeforeTheMovieGetsTheScore) {
  const struct {
    int32_t index;
    std::string sound;
    QStringList calls;
  } cases[] = {
      {3,
       "qqLLL" + Quiet(15),
       {"wordMarks=", "recorded 3 87 cat:1|dog:0", "wordMarks=cat:1|dog:0", "score=87", "ShowRight", "Play"}},
      // A microphone test that ends like an answer is scored for the movie, never recorded.
      {-1, "qqLLL" + Quiet(15), {"wordMarks=", "wordMarks=cat:1|dog:0", "score=87", "ShowRight", "Play"}},
  };
  for (const auto& c : cases) {
    CycleHarness h;
    h.scorer->score = 87.9f;
    h.scorer->marks = {{"cat", true}, {"dog", false}};
    ListRecorder recorder(h.movie.calls);
    AddRecorder(h, recorder);
    h.cycle->PrepareRecording();
    h.input->Feed(Blocks(c.sound));
    h.cycle->RecordStart(c.index);
    h.Hear(20);
    h.PlayAll();
    EXPECT_EQ(h.movie.calls, c.calls) << c.index;
  }
}

TEST(AnswerHook, NothingRecordedWithoutAScore) {
  CycleHarness h;
  ListRecorder recorder(h.movie.calls);
  AddRecorder(h, recorder);
  h.cycle->PrepareRecording();
  h.input->Feed(Blocks("qqmmm" + Quiet(15)));  // too quiet: a message and ShowWrong
  h.cycle->RecordStart(0);
  h.Hear(20);
  h.PlayAll();
  for (const QString& call : h.movie.calls)
    EXPECT_FALSE(call.startsWith(QStringLiteral("recorded"))) << call.toStdString();
}

}  // namespace

}  // namespace pelutiko
