/*
 * Converts the list of users between its stored text and a vector, and keeps it ordered with the
 * newest first. Parsing splits on the raw separators before it unescapes, which works because
 * writing escapes any separator inside an id or nickname. Both parsing and remembering hold the
 * list to unique, non-empty ids and the maximum count, provided the list passed in already has
 * them.
 */
#include "common/known_users.h"

#include <algorithm>

namespace pelutiko {
namespace {

std::string Escape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%')
      escaped += "%25";
    else if (c == '|')
      escaped += "%7C";
    else if (c == ':')
      escaped += "%3A";
    else
      escaped += c;
  }
  return escaped;
}

std::string Unescape(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    // Near the end of the text this is shorter than three characters and matches no code, so a
    // stray "%" or "%2" stays as it is. Decoded output is not scanned again: "%257C" gives "%7C",
    // not "|".
    const std::string_view code = text.substr(i, 3);
    if (code == "%25")
      plain += '%';
    else if (code == "%7C" || code == "%7c")
      plain += '|';
    else if (code == "%3A" || code == "%3a")
      plain += ':';
    else {
      plain += text[i];
      continue;
    }
    i += 2;
  }
  return plain;
}

}  // namespace

std::vector<KnownUser> ParseKnownUsers(std::string_view text) {
  std::vector<KnownUser> users;
  while (!text.empty()) {
    const size_t bar = text.find('|');
    const std::string_view entry = text.substr(0, bar);
    text.remove_prefix(bar == std::string_view::npos ? text.size() : bar + 1);
    const size_t colon = entry.find(':');
    // Without a colon the whole entry is the id and the nickname is empty.
    KnownUser user{Unescape(entry.substr(0, colon)),
                   colon == std::string_view::npos ? std::string() : Unescape(entry.substr(colon + 1))};
    const bool seen =
        std::any_of(users.begin(), users.end(), [&](const KnownUser& u) { return u.id == user.id; });
    // Entries past the limit are dropped from the end, which holds the oldest.
    if (!user.id.empty() && !seen && users.size() < kMaxKnownUsers) users.push_back(std::move(user));
  }
  return users;
}

std::string KnownUsersText(const std::vector<KnownUser>& users) {
  std::string text;
  for (const KnownUser& user : users) {
    if (!text.empty()) text += '|';
    text += Escape(user.id) + ":" + Escape(user.nickname);
  }
  return text;
}

std::vector<KnownUser> RememberKnownUser(std::vector<KnownUser> users, const std::string& id,
                                         const std::string& nickname) {
  if (id.empty()) return users;
  // The old nickname has to be looked up before the entry that holds it is erased below.
  KnownUser user{id, nickname.empty() ? KnownNickname(users, id) : nickname};
  users.erase(std::remove_if(users.begin(), users.end(), [&](const KnownUser& u) { return u.id == id; }),
              users.end());
  users.insert(users.begin(), std::move(user));
  if (users.size() > kMaxKnownUsers) users.resize(kMaxKnownUsers);
  return users;
}

std::string KnownNickname(const std::vector<KnownUser>& users, const std::string& id) {
  for (const KnownUser& user : users) {
    if (user.id == id) return user.nickname;
  }
  return {};
}

}  // namespace pelutiko
