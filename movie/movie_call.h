#pragma once
// The six request texts the host sends to the movie, stored whole, byte for byte
// (three blanks before name=, three before returntype=).
#include <QString>

namespace pelutiko {

enum class MovieCall { login, loginok, ShowRight, ShowWrong, testOk, testFail };

inline constexpr char kCallLogin[] = "<invoke   name=\"login\"   returntype=\"xml\"></invoke>";
inline constexpr char kCallLoginOk[] = "<invoke   name=\"loginok\"   returntype=\"xml\"></invoke>";
inline constexpr char kCallShowRight[] = "<invoke   name=\"ShowRight\"   returntype=\"xml\"></invoke>";
inline constexpr char kCallShowWrong[] = "<invoke   name=\"ShowWrong\"   returntype=\"xml\"></invoke>";
inline constexpr char kCallTestOk[] = "<invoke   name=\"testOk\"   returntype=\"xml\"></invoke>";
inline constexpr char kCallTestFail[] = "<invoke   name=\"testFail\"   returntype=\"xml\"></invoke>";

inline QString MovieCallText(MovieCall call) {
  switch (call) {
    case MovieCall::login:
      return QString::fromLatin1(kCallLogin);
    case MovieCall::loginok:
      return QString::fromLatin1(kCallLoginOk);
    case MovieCall::ShowRight:
      return QString::fromLatin1(kCallShowRight);
    case MovieCall::ShowWrong:
      return QString::fromLatin1(kCallShowWrong);
    case MovieCall::testOk:
      return QString::fromLatin1(kCallTestOk);
    case MovieCall::testFail:
      return QString::fromLatin1(kCallTestFail);
  }
  return {};
}

class MovieHost;
// Sends one of the six requests to the movie; the reply is discarded.
void SendMovieCall(MovieHost& host, MovieCall call);

}  // namespace pelutiko
