// The account client's three request paths over the service. Registration and sign-in hash a
// password, so they run on the worker pool; when its queue is full they are answered "busy"
// (HTTP 503) at once, and so are those that waited too long for a worker. Only GET acts: any other method is
// refused before anything is read or stored.
#pragma once

#include <chrono>

#include "server/account_service.h"
#include "server/http_server.h"
#include "server/worker_pool.h"

namespace pelutiko {

// `service` and `pool` must outlive the server that calls the handler. A request that has waited
// `maxQueueWait` for a worker is answered "busy" instead: the client gives up after 60 s, and work
// done after that only leaves a registration the user never saw.
HttpServer::Handler MakeAccountHandler(AccountService& service, WorkerPool& pool,
                                       std::chrono::milliseconds maxQueueWait);

}  // namespace pelutiko
