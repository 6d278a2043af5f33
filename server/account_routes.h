// The account client's three request paths over the service. Registration and sign-in hash a
// password, so they run on the worker pool, each in a lane of its own (a flood of registrations
// leaves sign-ins every other turn of the workers); when its lane is full a request is answered
// "busy" (HTTP 503) at once, and so are those that waited too long for a worker. A request whose
// client hung up while it waited is dropped without hashing. Only GET acts: any other method is
// refused before anything is read or stored. "/health" answers 200 "ok" while the store answers
// and 503 otherwise, for monitoring and for load balancers that probe.
#pragma once

#include <chrono>
#include <cstddef>

#include "server/account_service.h"
#include "server/http_server.h"
#include "server/worker_pool.h"

namespace pelutiko {

// The worker pool's lanes.
inline constexpr size_t kSignInLane = 0;
inline constexpr size_t kRegistrationLane = 1;
inline constexpr size_t kAccountLanes = 2;

// `service`, `pool` (with kAccountLanes lanes) and `checks` (a pool of its own, so that a health
// probe does not wait behind password hashes) must outlive the server that calls the handler. A
// request that has waited `maxQueueWait` for a worker is answered "busy" instead: the client gives
// up after 60 s, and work done after that only leaves a registration the user never saw.
HttpServer::Handler MakeAccountHandler(AccountService& service, WorkerPool& pool, WorkerPool& checks,
                                       std::chrono::milliseconds maxQueueWait);

}  // namespace pelutiko
