/*
 * Sets five movie variables: the signed-in user and nickname come from the account side, the other
 * three are read from the settings at each call. SetMovie starts the host's variables afresh, so
 * CloseAll calls this after it.
 */
#include "movie/course_state_variables.h"

#include "common/known_users.h"
#include "movie/account_commands.h"
#include "movie/movie_host.h"
#include "movie/settings_store.h"

namespace pelutiko {

void HandOverCourseState(MovieHost& movie, const AccountCommands& account, SettingsStore& settings) {
  movie.SetVariable(QStringLiteral("signedIn"), account.SignedInUser());
  movie.SetVariable(QStringLiteral("signedInNickname"), account.SignedInNickname());
  movie.SetVariable(QStringLiteral("knownUsers"),
                    settings.ReadSetting(QString::fromLatin1(kKnownUsersSetting)));
  movie.SetVariable(QStringLiteral("storedPause"), settings.ReadSetting(QStringLiteral("pause")));
  movie.SetVariable(QStringLiteral("storedLevel"), settings.ReadSetting(QStringLiteral("level")));
}

}  // namespace pelutiko
