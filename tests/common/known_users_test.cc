// The list of children who signed in on this computer: its text form and its bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/known_users.h"

namespace pelutiko {
namespace {

using Users = std::vector<KnownUser>;

// Entries are joined by | and each is id:nickname. Inside a field the characters %, : and | are
// written as %25, %3A and %7C, so a|b:c%d becomes a%7Cb%3Ac%25d and parsing can split before it
// decodes.
TEST(KnownUsersTest, TextFormRoundTripsAndRefusesBrokenEntries) {
  const Users users = {{"tom", "汤姆"}, {"a|b:c%d", "50%:x|y"}, {"amy", ""}};
  const std::string text = KnownUsersText(users);
  EXPECT_EQ(text, "tom:汤姆|a%7Cb%3Ac%25d:50%25%3Ax%7Cy|amy:");
  EXPECT_EQ(ParseKnownUsers(text), users);

  struct Case {
    const char* text;
    Users users;
  };
  // Broken text is repaired, not rejected as a whole: a missing colon means an empty nickname,
  // entries without an id are dropped, the first of two equal ids wins, and a malformed escape
  // such as %2 or %zz stays as written.
  const std::vector<Case> cases = {
      {"", {}},
      {"tom", {{"tom", ""}}},
      {":nobody|tom:T", {{"tom", "T"}}},
      {"tom:T|tom:again", {{"tom", "T"}}},
      {"||tom:T||", {{"tom", "T"}}},
      {"%2|%zz:%", {{"%2", ""}, {"%zz", "%"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseKnownUsers(c.text), c.users);
  }
}

TEST(KnownUsersTest, RememberingPutsTheChildFirstKeepsItsNicknameAndBoundsTheList) {
  Users users;
  // Adds two children more than fit, numbered from 0, so child0 and child1 fall off the end and
  // child2 becomes the last.
  for (int i = 0; i < int(kMaxKnownUsers) + 2; ++i)
    users = RememberKnownUser(users, "child" + std::to_string(i), "n");
  ASSERT_EQ(users.size(), kMaxKnownUsers);
  EXPECT_EQ(users.front().id, "child" + std::to_string(kMaxKnownUsers + 1));
  EXPECT_EQ(users.back().id, "child2") << "the two seen longest ago were dropped";

  // child5 is still listed, so it moves to the front and the size stays the same.
  users = RememberKnownUser(users, "child5", "");
  EXPECT_EQ(users.front(), (KnownUser{"child5", "n"})) << "an empty nickname keeps the known one";
  EXPECT_EQ(users.size(), kMaxKnownUsers);
  users = RememberKnownUser(users, "child5", "小五");
  EXPECT_EQ(KnownNickname(users, "child5"), "小五");
  // An empty id is not remembered and leaves the list unchanged.
  EXPECT_EQ(RememberKnownUser(users, "", "x"), users);
  // A long stored text never yields more than the bound.
  std::string many;
  for (int i = 0; i < 50; ++i) many += "u" + std::to_string(i) + ":|";
  EXPECT_EQ(ParseKnownUsers(many).size(), kMaxKnownUsers);
}

}  // namespace
}  // namespace pelutiko
