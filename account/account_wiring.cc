/*
 * Connects the account client to the real program: movie host, message boxes, settings store, and
 * HTTP over the network or from the local accounts file. CourseAccountCommands plays the client's
 * movie, messages and settings itself, converting between QString and UTF-8 at that border. A
 * request passes from the client through the background getter to the logging one, then to the
 * routing one, which picks libcurl or the local accounts. The session lives here, and the client
 * changes it through a reference.
 */
#include "account/account_wiring.h"

#include <cstdlib>

#include <QStandardPaths>

#include "account/account_log.h"
#include "account/machine_id.h"
#include "common/course_settings.h"
#include "movie/dialog_window.h"
#include "movie/message_boxes.h"
#include "movie/movie_call.h"
#include "movie/movie_host.h"
#include "movie/settings_store.h"

namespace pelutiko {

// Defines the category that account_log.h declares, so it may appear in just one source file. Its
// name is what Qt's logging rules filter on.
Q_LOGGING_CATEGORY(lcAccount, "pelutiko.account")

namespace {

// Accepts a positive decimal number with nothing after it: "20" gives 20, while "20 s", "-5" and
// an empty text give the fallback.
long SecondsOr(const CourseSettings& course, const char* key, long fallback) {
  const auto text = course.Value(key);
  if (!text || text->empty()) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  return (*end == '\0' && value > 0) ? value : fallback;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

const char* SessionText(bool loggedIn) { return loggedIn ? "signed in" : "not signed in"; }

}  // namespace

std::string UrlForLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string DefaultLocalAccountsFile() {
  // GenericDataLocation is shared by all programs of the user, hence the folder of its own in the
  // path.
  return (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
          QStringLiteral("/pelutiko/accounts.sqlite"))
      .toStdString();
}

HttpReply RoutedHttpGet::Get(const std::string& url) {
  if (!IsLocalAccountsUrl(url)) return network_.Get(url);
  HttpReply reply = local_.Get(url);
  // Checked whatever reply.ok says: a problem is logged, and the reply goes back unchanged.
  if (!local_.problem().empty()) qCWarning(lcAccount).noquote() << "local accounts:" << Q(local_.problem());
  return reply;
}

HttpReply LoggedHttpGet::Get(const std::string& url) {
  // The log gets the shortened URL and the size of the body, not its content, because the query
  // holds names and digests.
  HttpReply reply = inner_.Get(url);
  if (reply.ok) {
    qCInfo(lcAccount).noquote() << "request" << Q(UrlForLog(url)) << "answered," << reply.body.size()
                                << "bytes";
  } else {
    qCWarning(lcAccount).noquote() << "request" << Q(UrlForLog(url))
                                   << "failed (no connection, time-out or a status other than 2xx)";
  }
  return reply;
}

// Members are built in the order the class declares them, and this chain depends on it: config_
// feeds curl_ and local_, routed_ refers to both, http_ to routed_, and background_ to http_.
// client_ comes last and receives this object as its movie, messages and settings; its constructor
// just stores the references, so nothing is called on the unfinished object.
CourseAccountCommands::CourseAccountCommands(const ProgramParts& parts)
    : movie_(parts.movie),
      settings_(parts.settings),
      boxes_(parts.boxes),
      window_(parts.window),
      config_(AccountConfigFromCourse(parts.course)),
      curl_(CurlOptionsFor(config_)),
      local_(DefaultLocalAccountsFile(), config_.signSalt),
      routed_(curl_, local_),
      http_(routed_),
      background_(
          http_, [this](bool waiting) { window_.ShowWaiting(waiting); }, [this] { curl_.Abandon(); }),
      client_(session_, config_, *this, *this, *this, background_) {}

// Belongs before the first request, since the client puts the stored digest into each URL.
void CourseAccountCommands::StartUpMachineDigest() { client_.ComputeMachineDigest(SystemVolumeLabel()); }

QString CourseAccountCommands::SignedInUser() const {
  // signedInName keeps its value after a sign-out, so loggedIn has to be checked first.
  return session_.loggedIn ? Q(session_.signedInName) : QString();
}

QString CourseAccountCommands::SignedInNickname() const {
  return session_.loggedIn ? Q(session_.signedInNickname) : QString();
}

void CourseAccountCommands::HandOverUserId() { client_.HandOverStoredUser(); }

void CourseAccountCommands::Account() {
  // OnAccount may also show the sign-in form or be answered with Cancel, so a sign-out is
  // recognised by the flag going from true to false.
  const bool before = session_.loggedIn;
  client_.OnAccount();
  if (before && !session_.loggedIn) qCInfo(lcAccount) << "signed out";
}

void CourseAccountCommands::Login() {
  client_.OnLogin();
  qCInfo(lcAccount) << "sign-in attempt over:" << SessionText(session_.loggedIn);
}

void CourseAccountCommands::Register() {
  client_.OnRegister();
  qCInfo(lcAccount) << "registration attempt over:" << SessionText(session_.loggedIn);
}

void CourseAccountCommands::SignOutIfSignedIn() {
  // SignOutRequest does not check this itself and would send a request for nobody.
  if (!session_.loggedIn) return;
  // The program ends after this: a server that does not answer keeps it at most this long.
  background_.SetWaitLimit(std::chrono::milliseconds(kSignOutWaitMs));
  client_.SignOutRequest();
  // The short limit is meant for this one request, so it is replaced as soon as the call returns.
  background_.SetWaitLimit(std::chrono::milliseconds(-1));
}

void CourseAccountCommands::AbandonRequests() { background_.Abandon(); }

std::string CourseAccountCommands::GetVariable(const std::string& name) {
  return S(movie_.GetVariable(Q(name)));
}

void CourseAccountCommands::SetVariable(const std::string& name, const std::string& value) {
  movie_.SetVariable(Q(name), Q(value));
}

void CourseAccountCommands::CallLogin() { SendMovieCall(movie_, MovieCall::login); }

void CourseAccountCommands::CallLoginOk() { SendMovieCall(movie_, MovieCall::loginok); }

void CourseAccountCommands::ShowMessage(const std::string& text) {
  // A request given up because the program is ending tells the user nothing.
  if (background_.abandoned()) return;
  boxes_.Inform(Q(text));
}

bool CourseAccountCommands::AskOkCancel(const std::string& text) { return boxes_.Confirm(Q(text)); }

std::string CourseAccountCommands::ReadSetting(const std::string& name) {
  return S(settings_.ReadSetting(Q(name)));
}

void CourseAccountCommands::WriteSetting(const std::string& name, const std::string& value) {
  settings_.WriteSetting(Q(name), Q(value));
}

void CourseAccountCommands::StorePasswordDigest(const std::string& digest) {
  // The store hands "password" to the secret store only.
  settings_.WriteSetting(QString::fromLatin1(kPasswordSetting), Q(digest));
}

// Missing keys become empty texts, which the client checks before it sends anything: no usable
// server stops the request, and an empty signSalt stops signing in but not registering.
AccountConfig AccountConfigFromCourse(const CourseSettings& course) {
  AccountConfig config;
  config.accountServer = course.Value("accountServer").value_or("");
  config.loginServer = course.Value("loginServer").value_or("");
  config.signSalt = course.Value("signSalt").value_or("");
  // The struct's own default serves as the fallback, so 30 and 60 seconds are not repeated here.
  config.connectTimeoutSeconds = SecondsOr(course, "accountConnectTimeout", config.connectTimeoutSeconds);
  config.totalTimeoutSeconds = SecondsOr(course, "accountTimeout", config.totalTimeoutSeconds);
  return config;
}

std::unique_ptr<CourseAccountCommands> MakeCourseAccountCommands(const ProgramParts& parts) {
  return std::make_unique<CourseAccountCommands>(parts);
}

}  // namespace pelutiko
