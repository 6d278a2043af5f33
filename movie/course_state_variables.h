#pragma once
// Beyond the movie vocabulary, the start movie is told who is signed in and the stored settings
// each time it is loaded (at start and at "closeAll"), so that it can greet the right person and
// show the settings as they are: "signedIn" (the signed-in user id, empty when nobody is),
// "signedInNickname" (its nickname as this computer knows it, or empty), "knownUsers" (the children
// who signed in on this computer, common/known_users.h), "storedPause" and "storedLevel". A movie
// that does not read them is unaffected.
namespace pelutiko {

class AccountCommands;
class MovieHost;
class SettingsStore;

void HandOverCourseState(MovieHost& movie, const AccountCommands& account, SettingsStore& settings);

}  // namespace pelutiko
