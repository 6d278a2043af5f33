// The children who have signed in on this computer (in this computer user's settings), newest
// first, so that the sign-in form can offer them and the progress page can switch between them.
//
// Stored, and handed to movies, as one text: "id:nickname" entries joined by "|", with "%", "|"
// and ":" inside an id or nickname written as "%25", "%7C" and "%3A". Texts are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelutiko {

struct KnownUser {
  std::string id;
  std::string nickname;  // empty when this computer never learnt it
  bool operator==(const KnownUser&) const = default;
};

// The setting that holds the list.
inline constexpr char kKnownUsersSetting[] = "knownUsers";
// At most this many are kept; the one not seen for longest goes first.
inline constexpr size_t kMaxKnownUsers = 8;

// Entries without an id, and repeated ids after the first, are skipped.
std::vector<KnownUser> ParseKnownUsers(std::string_view text);
std::string KnownUsersText(const std::vector<KnownUser>& users);

// `id` moves to the front. A non-empty `nickname` replaces the one known; an empty one keeps it.
std::vector<KnownUser> RememberKnownUser(std::vector<KnownUser> users, const std::string& id,
                                         const std::string& nickname);

// The nickname known for `id`, empty when none.
std::string KnownNickname(const std::vector<KnownUser>& users, const std::string& id);

}  // namespace pelutiko
