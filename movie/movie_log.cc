/*
 * Defines the lcMovie logging category under the name "pelutiko.movie".
 */
#include "movie/movie_log.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcMovie, "pelutiko.movie")

}  // namespace pelutiko
