/*
 * Supplies the audio tests with sound and with a record of the audio events. Speech comes from
 * external programs and noise from a seeded generator, both as 16-bit samples that can be mixed or
 * joined into longer recordings. The log receives progress events through Qt's event queue, notes
 * each one and passes it to the answer cycle if one is set. One event type can be held back and
 * delivered later, which lets a test choose when the cycle sees it. Events reach the log only
 * while something delivers posted events, as Drain does.
 */
#include "tests/audio/audio_fixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "audio/audio_events.h"
#include "movie/answer_cycle.h"
#include "tests/temp_dir.h"

namespace pelutiko {

// QCoreApplication keeps references to argc and argv, so they are static and last as long as it
// does. An application that already exists is left in use.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "audio_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
}

void EventLog::Drain() {
  // Delivers what is waiting for this object without running an event loop. The repeated rounds
  // give events posted during the handling of earlier ones another chance to arrive.
  for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents(this);
}

void EventLog::Release() {
  // The list is emptied before the first delivery, so an event held back while the cycle reacts
  // goes into a fresh list and waits for the next Release.
  for (const Notification& n : std::exchange(held, {})) {
    AudioProgressEvent e(n.type, n.samplesDone, n.samplesTotal);
    if (cycle) cycle->HandleEvent(&e);
  }
}

bool EventLog::event(QEvent* e) {
  if (e->type() == kCaptureProgress || e->type() == kRecordingComplete ||
      e->type() == kPlaybackProgress) {
    const auto* a = static_cast<AudioProgressEvent*>(e);
    notes.push_back({e->type(), a->samplesDone(), a->samplesTotal()});
    // A held event is already in `notes`, so the notes show the order of arrival and not the order
    // in which the cycle saw them. Its values are copied because Qt deletes a posted event after
    // delivery.
    if (e->type() == holdBack) {
      held.push_back(notes.back());
    } else if (cycle) {
      cycle->HandleEvent(e);
    }
    return true;
  }
  return QObject::event(e);
}

// Gives 16 kHz mono samples. sox runs only if espeak-ng succeeded; if either fails, the test is
// marked as failed and the result is empty, which callers must check.
std::vector<int16_t> SpokenPhrase(const std::string& text, const std::string& voice) {
  TempDir dir;
  const std::string wav = (dir / "phrase.wav").string();
  const std::string raw = (dir / "phrase.raw").string();
  const std::string command = "espeak-ng -v '" + voice + "' -w '" + wav + "' '" + text + "' && sox '" + wav +
                              "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "cannot make speech: " << command;
    return {};
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two bytes make one sample, and an odd last byte is dropped: 5 bytes give 2 samples and 4
  // copied bytes.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

std::vector<int16_t> SteadyNoise(size_t samples, int amplitude, uint32_t seed) {
  std::mt19937 random(seed);
  // Both ends are included, so amplitude 3 gives values from -3 to 3.
  std::uniform_int_distribution<int> value(-amplitude, amplitude);
  std::vector<int16_t> noise(samples);
  for (int16_t& s : noise) s = static_cast<int16_t>(value(random));
  return noise;
}

std::vector<int16_t> Mix(std::vector<int16_t> a, const std::vector<int16_t>& b, size_t offset) {
  // Grows the result with silence when `b` reaches past the end: 100 samples mixed with 50 at
  // offset 80 give 130. A longer `a` keeps its length.
  if (a.size() < offset + b.size()) a.resize(offset + b.size(), 0);
  for (size_t i = 0; i < b.size(); ++i) {
    // The sum is formed as an int and then limited, so 30000 + 10000 becomes 32767 instead of
    // wrapping to a negative sample.
    a[offset + i] = static_cast<int16_t>(std::clamp(a[offset + i] + b[i], -32768, 32767));
  }
  return a;
}

std::vector<int16_t> Concat(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace pelutiko
