/*
 * Condenses one user's answer and session rows into a ProgressSummary. Summarize first lays out
 * the recent local dates, then adds up session time, then tallies answers per unit, phrase and
 * date, and finally turns the tallies into sorted lists. Totals and unit lists cover all rows
 * given, while the day list covers only the last kSummaryDays dates. Row values are not trusted:
 * times are clamped, sums of seconds are capped and malformed word marks are skipped.
 */
#include "history/progress_summary.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>

namespace pelutiko {

namespace {

constexpr int64_t kDayMs = 24LL * 60 * 60 * 1000;

// Undoes the escapes of the mark separators: "%7C" becomes "|", "%3A" becomes ":" and "%25"
// becomes "%". Decoding is a single pass, so "%257C" gives "%7C" and not "|". Any other percent
// sign, lowercase "%7c" included, is kept as it stands.
std::string DecodeMark(std::string_view word) {
  std::string text;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size()) {
      const std::string_view code = word.substr(i + 1, 2);
      if (code == "25" || code == "7C" || code == "3A") {
        text += code == "25" ? '%' : code == "7C" ? '|' : ':';
        i += 2;
        continue;
      }
    }
    text += word[i];
  }
  return text;
}

bool IsNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "007" gives "7" and "000" gives "0". The text must not be empty; UnitBefore ensures that by
// calling IsNumber first.
std::string_view WithoutLeadingZeros(std::string_view number) {
  const size_t first = number.find_first_not_of('0');
  return first == std::string_view::npos ? number.substr(number.size() - 1) : number.substr(first);
}

// Units in the order a course numbers them: "2" before "10"; other texts after, by text.
bool UnitBefore(const std::string& a, const std::string& b) {
  const bool aNumber = IsNumber(a), bNumber = IsNumber(b);
  if (aNumber != bNumber) return aNumber;
  if (aNumber) {
    const std::string_view at = WithoutLeadingZeros(a), bt = WithoutLeadingZeros(b);
    // Without leading zeros the longer number is the larger, and equal lengths compare digit by
    // digit. Nothing is converted to an integer, so long numbers cannot overflow. "02" and "2" tie
    // here and are ordered by their text.
    if (at.size() != bt.size()) return at.size() < bt.size();
    if (at != bt) return at < bt;
  }
  return a < b;
}

// a + b, held at the largest value instead of overflowing (both are never negative).
int64_t AddCapped(int64_t a, int64_t b) {
  return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

}  // namespace

int64_t ClampTimeMs(int64_t timeMs) { return std::clamp<int64_t>(timeMs, 0, kLatestTimeMs); }

std::string LocalDate(int64_t timeMs) {
  const std::time_t seconds = static_cast<std::time_t>(ClampTimeMs(timeMs) / 1000);
  std::tm local{};
  char text[32];
  if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) {
    return "0000-00-00";
  }
  return text;
}

std::vector<std::string> MissedWords(const std::string& wordMarks) {
  std::vector<std::string> missed;
  size_t start = 0;
  while (start < wordMarks.size()) {
    size_t end = wordMarks.find('|', start);
    if (end == std::string::npos) end = wordMarks.size();
    const std::string_view mark(wordMarks.data() + start, end - start);
    // The last colon separates the mark, so "a:b:0" yields the word "a:b". In "the:1|cat:0" only
    // "cat" is collected; a mark without a colon or without a word is ignored.
    const size_t colon = mark.rfind(':');
    if (colon != std::string_view::npos && mark.substr(colon + 1) == "0" && colon > 0) {
      missed.push_back(DecodeMark(mark.substr(0, colon)));
    }
    start = end + 1;
  }
  return missed;
}

ProgressSummary Summarize(const std::string& user, const std::vector<AnswerRecord>& answers,
                          const std::vector<SessionRecord>& sessions, int64_t nowMs) {
  ProgressSummary summary;
  summary.user = user;
  summary.today = LocalDate(nowMs);

  // The last weeks, one entry per local date; walking back by whole days from noon keeps a
  // daylight-saving change from skipping or repeating a date.
  std::map<std::string, size_t> dayIndex;
  {
    std::vector<std::string> dates;
    std::string previous;
    // Steps of 12 hours back from nowMs hit even a 23-hour day at least once, and comparing with
    // `previous` drops the second hit. From 15:00 the next step is 03:00 on the same date, then
    // 15:00 the day before.
    for (int64_t t = nowMs; dates.size() < static_cast<size_t>(kSummaryDays); t -= kDayMs / 2) {
      std::string date = LocalDate(t);
      if (date != previous) dates.push_back(date);
      previous = std::move(date);
    }
    std::reverse(dates.begin(), dates.end());
    for (const std::string& date : dates) {
      dayIndex[date] = summary.days.size();
      summary.days.push_back(PracticeDay{date, 0, 0});
    }
  }

  std::map<int64_t, int64_t> lastAnswerInSession;
  for (const AnswerRecord& a : answers) {
    // Gathered before the session loop, which needs it as the end of sessions that were never
    // closed.
    if (a.session) lastAnswerInSession[*a.session] = std::max(lastAnswerInSession[*a.session], a.timeMs);
  }
  for (const SessionRecord& s : sessions) {
    ++summary.sessions;
    const int64_t opened = ClampTimeMs(s.openedMs);
    // With neither a close time nor an answer, a session lasts zero seconds. Opened at 1000000 and
    // never closed, with its last answer at 1090500, it counts 90 seconds.
    int64_t end = opened;
    if (s.closedMs) {
      end = ClampTimeMs(*s.closedMs);
    } else if (auto last = lastAnswerInSession.find(s.id); last != lastAnswerInSession.end()) {
      end = ClampTimeMs(last->second);
    }
    // An end before the start, as after a clock change, counts as zero instead of reducing the
    // total.
    const int64_t seconds = std::max<int64_t>(0, end - opened) / 1000;
    summary.seconds = AddCapped(summary.seconds, seconds);
    // The whole session belongs to the date it was opened on, even if it runs past midnight. Older
    // sessions count only in the total.
    if (auto day = dayIndex.find(LocalDate(opened)); day != dayIndex.end()) {
      summary.days[day->second].seconds = AddCapped(summary.days[day->second].seconds, seconds);
    }
  }

  struct PhraseTally {
    PhraseProgress progress;
    std::map<std::string, int32_t> missed;
  };
  struct UnitTally {
    int32_t answers = 0;
    std::map<int32_t, PhraseTally> phrases;
    std::map<std::string, std::pair<int64_t, int32_t>> days;  // date: score sum, answers
  };
  std::map<std::string, UnitTally> units;
  for (const AnswerRecord& a : answers) {
    ++summary.answers;
    const std::string date = LocalDate(a.timeMs);
    if (auto day = dayIndex.find(date); day != dayIndex.end()) ++summary.days[day->second].answers;
    UnitTally& unit = units[a.unit];
    ++unit.answers;
    auto& [sum, count] = unit.days[date];
    sum += a.score;
    ++count;
    PhraseTally& phrase = unit.phrases[a.phrase];
    PhraseProgress& p = phrase.progress;
    p.index = a.phrase;
    // The first score is taken as it is, so the default 0 never competes with a negative score.
    p.best = p.answers == 0 ? a.score : std::max(p.best, a.score);
    ++p.answers;
    // On equal times the answer later in the list wins. An empty phrase text does not replace one
    // already known.
    if (a.timeMs >= p.lastTimeMs) {
      p.last = a.score;
      p.lastTimeMs = a.timeMs;
      if (!a.phraseText.empty()) p.text = a.phraseText;
    }
    for (std::string& word : MissedWords(a.wordMarks)) ++phrase.missed[std::move(word)];
  }

  for (auto& [name, tally] : units) {
    UnitProgress& unit = summary.units.emplace_back();
    unit.unit = name;
    unit.answers = tally.answers;
    for (auto& [index, phrase] : tally.phrases) {
      PhraseProgress p = std::move(phrase.progress);
      // The map yields words in text order and the stable sort keeps that order among equal
      // counts, so the cut to kMissedWordsShown always gives the same words: a 1, b 3, c 1, d 2
      // becomes b, d, a.
      for (const auto& [word, count] : phrase.missed) p.missed.push_back(MissedWord{word, count});
      std::stable_sort(p.missed.begin(), p.missed.end(),
                       [](const MissedWord& a, const MissedWord& b) { return a.count > b.count; });
      if (p.missed.size() > kMissedWordsShown) p.missed.resize(kMissedWordsShown);
      unit.phrases.push_back(std::move(p));
    }
    for (const auto& [date, day] : tally.days) {
      // An entry exists only once an answer was counted in it, so the divisor is at least 1.
      // Scores 70 and 85 give 77.5.
      unit.days.push_back(UnitDay{date, static_cast<double>(day.first) / day.second, day.second});
    }
  }
  // The map ordered units as text, with "10" before "2"; this puts them in course order.
  std::stable_sort(summary.units.begin(), summary.units.end(),
                   [](const UnitProgress& a, const UnitProgress& b) { return UnitBefore(a.unit, b.unit); });
  return summary;
}

}  // namespace pelutiko
