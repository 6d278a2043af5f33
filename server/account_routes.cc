/*
 * Turns HTTP requests into account service calls and the results into responses. Path and method
 * are checked first, then each request takes one of three ways: sign-out is answered on the
 * calling thread, health probes go to their own pool, and registration and sign-in queue in
 * separate lanes of the hashing pool. The response callback travels with the job, so the handler
 * returns before a queued request is answered.
 */
#include "server/account_routes.h"

#include <chrono>
#include <string_view>

#include "server/log_text.h"
#include "server/query_text.h"

namespace pelutiko {
namespace {

constexpr std::string_view kRegister = "/QorKidsV21/regist.php";
constexpr std::string_view kSignIn = "/user/adapter_login";
constexpr std::string_view kSignOut = "/QorKidsV21/logout.php";
constexpr std::string_view kHealth = "/health";

// A refusal by the service is still a 200 with its reason in the body. Only a failed result
// becomes 503, and its reason goes to the log, not to the client.
HttpResponse Answer(const Result<std::string>& reply) {
  if (reply) return HttpResponse{200, *reply};
  LogLine("storage error: " + EscapeForLog(reply.reason()));
  return HttpResponse{503, {}};
}

}  // namespace

HttpServer::Handler MakeAccountHandler(AccountService& service, WorkerPool& pool, WorkerPool& checks,
                                       std::chrono::milliseconds maxQueueWait) {
  return [&service, &pool, &checks, maxQueueWait](const HttpRequest& request, HttpServer::Respond respond) {
    const std::string_view path = request.Path();
    if (path != kRegister && path != kSignIn && path != kSignOut && path != kHealth) {
      return respond(HttpResponse{404, {}});
    }
    if (request.method != "GET") return respond(HttpResponse{405, {}});
    if (path == kHealth) {
      const bool queued = checks.TrySubmit(
          [&service, respond] {
            const Status health = service.Health();
            if (!health) LogLine("health check failed: " + EscapeForLog(health.reason()));
            respond(health ? HttpResponse{200, "ok"} : HttpResponse{503, {}});
          },
          [respond] { return respond.Wanted(); });
      if (!queued) respond(HttpResponse{503, {}});
      return;
    }
    const std::string query(request.Query());
    if (path == kSignOut) {
      return respond(
          HttpResponse{200, service.SignOut(QueryValue(query, "account"), QueryValue(query, "password"),
                                            QueryValue(query, "machineID"))});
    }
    const bool registration = path == kRegister;
    const auto queued = std::chrono::steady_clock::now();
    // The job holds its own copies of the query and the callback, since it runs after the handler
    // may have returned.
    auto job = [&service, query, registration, respond, queued, maxQueueWait] {
      // The wait is measured when a worker takes the job: with a limit of 20 s, one started after
      // 21 s gets 503 without hashing. A hash already begun is not cut short.
      if (std::chrono::steady_clock::now() - queued > maxQueueWait) {
        respond(HttpResponse{503, {}});
      } else if (registration) {
        respond(Answer(service.Register(QueryValue(query, "account"), QueryValue(query, "password"),
                                        QueryValue(query, "nickname"), QueryValue(query, "machineID"))));
      } else {
        respond(Answer(service.SignIn(QueryValue(query, "username"), QueryValue(query, "password"),
                                      QueryValue(query, "machineID"), QueryValue(query, "sign"))));
      }
    };
    const WorkerPool::Wanted wanted = [respond] { return respond.Wanted(); };
    if (!pool.TrySubmit(std::move(job), wanted, registration ? kRegistrationLane : kSignInLane)) {
      respond(HttpResponse{503, {}});
    }
  };
}

}  // namespace pelutiko
