#pragma once
// What the audio tests share: a Qt application for posted events, a receiver that records the
// devices' notifications (and may hand them on to the answer cycle), and test sounds.
#include <cstdint>
#include <string>
#include <vector>

#include <QEvent>
#include <QObject>

namespace pelutiko {

class AnswerCycle;

// The process's QCoreApplication, made on first use.
void EnsureApplication();

struct Notification {
  QEvent::Type type;
  uint32_t samplesDone;
  uint32_t samplesTotal;
  bool operator==(const Notification&) const = default;
};

// Records every audio event it receives; with `cycle` set, hands each on to it.
class EventLog : public QObject {
 public:
  std::vector<Notification> notes;
  AnswerCycle* cycle = nullptr;
  // Events of this type are recorded but kept back from the cycle until Release.
  QEvent::Type holdBack = QEvent::None;
  std::vector<Notification> held;
  void Release();
  // Delivers everything posted to this receiver so far (and what that posts in turn).
  void Drain();
  bool event(QEvent* e) override;
};

// espeak-ng's voice (default "en") saying `text`, at 16 kHz mono; fails the test when it cannot
// be made.
std::vector<int16_t> SpokenPhrase(const std::string& text, const std::string& voice = "en");
// Steady noise: uniform in [-amplitude, amplitude], from a fixed seed.
std::vector<int16_t> SteadyNoise(size_t samples, int amplitude, uint32_t seed = 1);
// `a` with `b` added from `offset` on (clipped to 16 bits); the result is as long as the longer.
std::vector<int16_t> Mix(std::vector<int16_t> a, const std::vector<int16_t>& b, size_t offset);
std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts);

}  // namespace pelutiko
