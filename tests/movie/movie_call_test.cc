/*
 * Compares the request text built for several MovieCall values with literals, so a changed quote
 * or space fails.
 */
#include "movie/movie_call.h"

#include <gtest/gtest.h>

namespace pelutiko {

namespace {

// The movie matches these texts literally; written out here byte by byte.
TEST(MovieCall, RequestTextsAreByteExact) {
  // The runs of three spaces are written as \x20 to make them countable. A hex escape swallows any
  // hex digits after it; the n and r that follow are none.
  const std::pair<MovieCall, const char*> cases[] = {
      {MovieCall::login, "<invoke\x20\x20\x20name=\"login\"\x20\x20\x20returntype=\"xml\"></invoke>"},
      {MovieCall::loginok, "<invoke\x20\x20\x20name=\"loginok\"\x20\x20\x20returntype=\"xml\"></invoke>"},
      {MovieCall::ShowRight, "<invoke\x20\x20\x20name=\"ShowRight\"\x20\x20\x20returntype=\"xml\"></invoke>"},
      {MovieCall::ShowWrong, "<invoke\x20\x20\x20name=\"ShowWrong\"\x20\x20\x20returntype=\"xml\"></invoke>"},
      {MovieCall::testOk, "<invoke\x20\x20\x20name=\"testOk\"\x20\x20\x20returntype=\"xml\"></invoke>"},
      {MovieCall::testFail, "<invoke\x20\x20\x20name=\"testFail\"\x20\x20\x20returntype=\"xml\"></invoke>"},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_EQ(MovieCallText(call).toUtf8(), QByteArray(text));
  }
}

}  // namespace

}  // namespace pelutiko
