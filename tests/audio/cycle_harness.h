#pragma once
// The answer cycle on the scripted devices, with a fake movie, fake message boxes and a fake
// scorer, every call to them logged in order.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QStringList>

#include "audio/recording_cycle.h"
#include "movie/loaded_unit.h"
#include "movie/message_boxes.h"
#include "movie/movie_host.h"
#include "tests/audio/audio_fixture.h"
#include "tests/audio/scripted_wave.h"

namespace pelutiko {

// Movie calls as short texts: "score=87", "wordMarks=", "ShowRight", "Play" ... The listening
// status goes only into `sequence`, which has every call in order, that status included.
struct FakeMovie : MovieHost {
  QStringList calls;
  QStringList sequence;
  void SetMovie(const QString& path) override { calls << "SetMovie " + path; }
  int32_t FrameNum() override { return 0; }
  void Play() override {
    calls << "Play";
    sequence << "Play";
  }
  void GotoFrame(int32_t f) override { calls << "GotoFrame " + QString::number(f); }
  void SetVariable(const QString& n, const QString& v) override {
    if (n != QLatin1String(kListeningVariable)) calls << n + "=" + v;
    sequence << n + "=" + v;
  }
  QString GetVariable(const QString&) override { return {}; }
  QString CallFunction(const QString& request) override;
  void TakeFocus() override {}
};

struct FakeUnit : LoadedUnit {
  bool loaded = true;
  bool EngineLoaded() const override { return loaded; }
};

struct FakeBoxes : MessageBoxes {
  QStringList shown;
  void Inform(const QString& text) override { shown << text; }
  bool Confirm(const QString& text) override {
    shown << text;
    return true;
  }
};

// Scores on the cycle's worker: read `heard` and `indices` only once the score has reached the
// movie; `started` may be read at any time.
struct FakeScorer : AnswerScorer {
  float score = 0;
  std::vector<WordMark> marks;
  std::vector<std::vector<int16_t>> heard;  // every evaluated segment
  std::vector<int32_t> indices;
  std::atomic<int> started{0};
  float Evaluate(int16_t* samples, int32_t count, int32_t expectedIndex) override {
    ++started;
    heard.emplace_back(samples, samples + count);
    indices.push_back(expectedIndex);
    return score;
  }
  std::vector<WordMark> WordDecisions() override { return marks; }
};

// Test blocks of 800 samples by letter, with exact energies: 's' silence (300 after the floor),
// 'q' 400, 'T' 2400, 'm' 6400, 'L' 40000. With 'q' the smallest and 'L' the largest energy
// seen, the threshold is 400 × (log10(100) + 4) = 2400: 'T' is then exactly at it.
std::vector<int16_t> Blocks(const std::string& letters);

struct CycleHarness {
  // With `realScorer` null, the harness scores with its FakeScorer (`scorer`).
  explicit CycleHarness(std::chrono::milliseconds deviceLimit = std::chrono::milliseconds(1000),
                        std::unique_ptr<AnswerScorer> realScorer = nullptr,
                        std::chrono::milliseconds pause = std::chrono::milliseconds(0));
  ~CycleHarness();

  // Hands `count` filled capture buffers to the cycle (and everything they cause).
  void Hear(int count);
  // Finishes every queued playback chunk and delivers what that causes.
  void PlayAll();

  EventLog log;  // first: devices still hand buffers back while they are destroyed
  FakeUnit unit;
  FakeMovie movie;
  FakeBoxes boxes;
  FakeScorer* scorer = nullptr;
  std::shared_ptr<ScriptedInput> input = std::make_shared<ScriptedInput>();
  std::shared_ptr<ScriptedOutput> output = std::make_shared<ScriptedOutput>();
  std::unique_ptr<RecordingCycle> cycle;
};

}  // namespace pelutiko
