/*
 * Answers the account client's URLs in process instead of over a network. Get cuts the URL into
 * path and query, opens the store and its AccountService when first needed, and passes the decoded
 * parameters to the matching service call. A reply body comes back as a successful HttpReply;
 * otherwise the reply carries a failure code and problem_ keeps the reason until the next Get.
 */
#include "server/local_accounts.h"

#include "common/result.h"
#include "server/account_service.h"
#include "server/query_text.h"
#include "server/sqlite_store.h"

namespace pelutiko {
namespace {

constexpr std::string_view kRegister = "/QorKidsV21/regist.php";
constexpr std::string_view kSignIn = "/user/adapter_login";
constexpr std::string_view kSignOut = "/QorKidsV21/logout.php";

// What follows "http://local" (a port is not expected but is ignored), or nothing for another host.
std::optional<std::string_view> LocalTarget(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  url.remove_prefix(kScheme.size());
  const size_t hostEnd = url.find_first_of(":/?#");
  if (url.substr(0, hostEnd) != kLocalAccountsHost) return std::nullopt;
  if (hostEnd == std::string_view::npos) return std::string_view();
  std::string_view rest = url.substr(hostEnd);
  if (rest.front() == ':') {
    const size_t slash = rest.find_first_of("/?#");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return rest.substr(0, rest.find('#'));
}

HttpReply Failed(HttpFailure failure) {
  HttpReply reply;
  reply.failure = failure;
  return reply;
}

HttpReply Answered(std::string body) {
  HttpReply reply;
  reply.ok = true;
  reply.body = std::move(body);
  reply.failure = HttpFailure::kNone;
  return reply;
}

}  // namespace

bool IsLocalAccountsUrl(std::string_view url) { return LocalTarget(url).has_value(); }

LocalAccounts::LocalAccounts(std::string databasePath, std::string signSalt)
    : databasePath_(std::move(databasePath)), signSalt_(std::move(signSalt)) {}

// Defined here because unique_ptr needs the complete AccountService to delete it, and the header
// only declares that class.
LocalAccounts::~LocalAccounts() = default;

bool LocalAccounts::Open() {
  if (service_) return true;
  auto store = OpenSqliteStore(databasePath_);
  if (!store) {
    problem_ = "the accounts file " + databasePath_ + ": " + store.reason();
    return false;
  }
  auto service = std::make_unique<AccountService>(std::move(*store), signSalt_);
  if (!service->Ready()) {
    problem_ = service->Ready().reason();
    return false;
  }
  // Kept only once it is ready, so a failed attempt leaves service_ null and the next request
  // tries again from the start.
  service_ = std::move(service);
  return true;
}

HttpReply LocalAccounts::Get(const std::string& url) {
  problem_.clear();
  const auto target = LocalTarget(url);
  if (!target) {
    problem_ = "not a request for the local accounts";
    return Failed(HttpFailure::kNoAnswer);
  }
  const size_t question = target->find('?');
  const std::string_view path = target->substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target->substr(question + 1);
  // Checked before Open, so an unknown path neither opens nor creates the accounts file.
  if (path != kRegister && path != kSignIn && path != kSignOut) {
    problem_ = "no such request: " + std::string(path);
    return Failed(HttpFailure::kNoAnswer);
  }
  if (!Open()) return Failed(HttpFailure::kLocalAccounts);
  if (path == kSignOut) {
    return Answered(service_->SignOut(QueryValue(query, "account"), QueryValue(query, "password"),
                                      QueryValue(query, "machineID")));
  }
  // Sign-in reads the account name from "username", the other two requests from "account". A
  // missing parameter reaches the service as empty text.
  const Result<std::string> reply =
      path == kRegister ? service_->Register(QueryValue(query, "account"), QueryValue(query, "password"),
                                             QueryValue(query, "nickname"), QueryValue(query, "machineID"))
                        : service_->SignIn(QueryValue(query, "username"), QueryValue(query, "password"),
                                           QueryValue(query, "machineID"), QueryValue(query, "sign"));
  if (!reply) {
    problem_ = reply.reason();
    return Failed(HttpFailure::kLocalAccounts);
  }
  return Answered(*reply);
}

}  // namespace pelutiko
