#include "movie/dispatcher.h"

#include "movie/account_commands.h"
#include "movie/answer_cycle.h"
#include "movie/family_commands.h"
#include "movie/navigation.h"
#include "movie/split_text.h"

namespace pelutiko {

void MovieDispatcher::OnMovieCommand(const QString& command, const QString& argument) {
  // QString equality is exact: case-sensitive, no trimming, no prefix match. The argument is
  // looked at only inside the branch that matched. The progress page's three commands come after
  // the fourteen and change none of them.
  if (command == u"window_close") {
    navigation_.WindowClose();
  } else if (command == u"account") {
    account_.Account();
  } else if (command == u"login") {
    account_.Login();
  } else if (command == u"register") {
    account_.Register();
  } else if (command == u"GetURL") {
    navigation_.GetURL(argument);
  } else if (command == u"systemsetup") {
    navigation_.SystemSetup(argument);
  } else if (command == u"Practice") {
    navigation_.Practice(argument);
  } else if (command == u"ChangeLevel") {
    navigation_.ChangeLevel(argument);
  } else if (command == u"Unit") {
    navigation_.Unit(argument);
  } else if (command == u"ReStart") {
    navigation_.ReStart();
  } else if (command == u"closeAll") {
    navigation_.CloseAll();
  } else if (command == u"RecordStart") {
    answer_.RecordStart(ParseRecordIndex(argument));
  } else if (command == u"RecordEnd") {
    answer_.RecordEnd();
  } else if (command == u"window_min") {
    navigation_.WindowMin();
  } else if (command == u"progress") {
    navigation_.Progress();
  } else if (command == u"progressExport") {
    navigation_.ProgressExport();
  } else if (command == u"progressErase") {
    navigation_.ProgressErase();
  } else if (command == u"progressUser") {
    navigation_.ProgressUser(argument);
  } else if (family_ && command.startsWith(u"family")) {
    family_->OnFamilyCommand(command, argument);
  }
}

}  // namespace pelutiko
