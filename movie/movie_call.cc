/*
 * Looks up the request text for a MovieCall and sends it through the host.
 */
#include "movie/movie_call.h"

#include "movie/movie_host.h"

namespace pelutiko {

void SendMovieCall(MovieHost& host, MovieCall call) { host.CallFunction(MovieCallText(call)); }

}  // namespace pelutiko
