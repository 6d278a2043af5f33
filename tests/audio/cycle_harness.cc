/*
 * Builds a recording cycle on scripted devices and steps it by hand, so that a test decides when
 * buffers are filled or playback finishes. Each step acts on a device and then drains the log,
 * whose event handler passes the notifications on to the cycle.
 */
#include "tests/audio/cycle_harness.h"

#include <QRegularExpression>

#include "common/serial_worker.h"

namespace pelutiko {

QString FakeMovie::CallFunction(const QString& request) {
  static const QRegularExpression name(QStringLiteral("name=\"(\\w+)\""));
  const QRegularExpressionMatch match = name.match(request);
  // A request without a name attribute is logged whole.
  calls << (match.hasMatch() ? match.captured(1) : "CallFunction " + request);
  sequence << calls.back();
  return {};
}

std::vector<int16_t> Blocks(const std::string& letters) {
  std::vector<int16_t> samples;
  for (char c : letters) {
    std::vector<int16_t> block(800, 0);
    switch (c) {
      case 'q':
        block.assign(800, 20);
        break;
      case 'm':
        block.assign(800, 80);
        break;
      case 'L':
        block.assign(800, 200);
        break;
      case 'T':
        // 320 × 60² + 480 × 40² = 800 × 2400
        for (int i = 0; i < 800; ++i) block[i] = i < 320 ? 60 : 40;
        break;
      default:
        break;
    }
    samples.insert(samples.end(), block.begin(), block.end());
  }
  return samples;
}

CycleHarness::CycleHarness(std::chrono::milliseconds deviceLimit, std::unique_ptr<AnswerScorer> realScorer,
                           std::chrono::milliseconds pause) {
  EnsureApplication();
  // With a real scorer given, `scorer` stays null, so only the fake can be read through it.
  std::unique_ptr<AnswerScorer> fakeScorer = std::move(realScorer);
  if (!fakeScorer) {
    auto fake = std::make_unique<FakeScorer>();
    scorer = fake.get();
    fakeScorer = std::move(fake);
  }
  // The program's arrangement: one worker for every use of the engine, outliving the cycle.
  cycle = std::make_unique<RecordingCycle>(RecordingCycleParts{
      movie, unit, boxes, &log, std::make_unique<CaptureDevice>(input, deviceLimit),
      std::make_unique<PlaybackDevice>(output, deviceLimit), std::move(fakeScorer), nullptr, nullptr, pause,
      nullptr, &EngineWorker()});
  log.cycle = cycle.get();
}

// The order matters: detach the log first so that no late event reaches a dying cycle, then
// destroy the cycle with its devices, then deliver what they still posted.
CycleHarness::~CycleHarness() {
  log.cycle = nullptr;
  cycle.reset();
  log.Drain();
}

void CycleHarness::Hear(int count) {
  input->Deliver(count);
  log.Drain();
}

void CycleHarness::PlayAll() {
  output->Finish(1 << 20);
  log.Drain();
}

}  // namespace pelutiko
