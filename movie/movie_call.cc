#include "movie/movie_call.h"

#include "movie/movie_host.h"

void SendMovieCall(MovieHost& host, MovieCall call) { host.CallFunction(MovieCallText(call)); }
