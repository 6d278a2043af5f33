#pragma once
// What the parent is told when a family unit cannot be made, saved, exported or imported: a short
// Chinese sentence for the page, the entry it concerns, and an English detail for the log.
#include <optional>
#include <string>
#include <utility>

namespace pelutiko {

struct Problem {
  std::string message;  // Chinese, shown to the parent as it is
  int entry = -1;       // the entry (0..3) the message is about, or -1 for the whole unit
  std::string detail;   // English, for the log; never shown
  // Nothing was written because something of that name is there: the page asks the parent and,
  // if the parent agrees, tries again replacing it.
  bool askToReplace = false;
};

inline Problem MakeProblem(std::string message, std::string detail = {}, int entry = -1) {
  return Problem{std::move(message), entry, std::move(detail)};
}

// A value, or the problem that stopped it.
template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : value_(std::move(value)) {}
  Outcome(Problem problem) : problem_(std::move(problem)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Only when !ok().
  const Problem& problem() const { return problem_; }

 private:
  std::optional<T> value_;
  Problem problem_;
};

struct Done {};
using Checked = Outcome<Done>;

}  // namespace pelutiko
