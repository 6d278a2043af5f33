#include "shell/settings_store.h"

#include <fcntl.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pelutiko {

Q_LOGGING_CATEGORY(lcSettings, "pelutiko.settings")

namespace {

constexpr char kOrganisation[] = "Qor Software";
constexpr char kFileName[] = "Tiko.conf";

// ---- QSettings' INI text form, for plain texts under [General] ----

void AppendUtf8(std::string& out, char32_t code) {
  QString text = QString::fromUcs4(&code, 1);
  out += text.toUtf8().toStdString();
}

bool IsHexDigit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Hex(unsigned value, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(size_t(width), '0');
  for (int i = width - 1; i >= 0; --i, value >>= 4) text[size_t(i)] = kDigits[value & 15];
  return text;
}

// Letters, digits, '_', '-' and '.' stay; '/' becomes '\'; other Latin-1 characters %XX; the rest %UXXXX.
std::string EscapeKey(const QString& key) {
  std::string out;
  for (const QChar qc : key) {
    const char16_t c = qc.unicode();
    if (c == '/') {
      out += '\\';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.') {
      out += char(c);
    } else if (c <= 0xFF) {
      out += '%' + Hex(c, 2);
    } else {
      out += "%U" + Hex(c, 4);
    }
  }
  return out;
}

std::string EscapeValue(const QString& value) {
  const QString text = value.startsWith(u'@') ? u'@' + value : value;
  std::string out;
  bool needsQuotes = false;
  bool escapeNextIfDigit = false;
  for (const char32_t c : text.toUcs4()) {
    if (c == ';' || c == ',' || c == '=') needsQuotes = true;
    if (escapeNextIfDigit && IsHexDigit(c)) {
      out += "\\x" + QByteArray::number(uint(c), 16).toStdString();
      continue;
    }
    escapeNextIfDigit = false;
    switch (c) {
      case '\0':
        out += "\\0";
        escapeNextIfDigit = true;
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += char(c);
        break;
      default:
        if (c <= 0x1F) {
          out += "\\x" + QByteArray::number(uint(c), 16).toStdString();
          escapeNextIfDigit = true;
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

// The text a value line holds, or nothing when it holds something else (a list, a stored variant).
std::optional<QString> UnescapeValue(std::string_view raw) {
  std::string out;
  size_t keep = 0;  // unquoted spaces after this length are trimmed
  bool quoted = false;
  size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  for (; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '"') {
      quoted = !quoted;
      keep = out.size();
      continue;
    }
    if (!quoted && (c == ',' || c == ';')) {
      if (c == ',') return std::nullopt;
      break;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[++i];
      static constexpr std::string_view kFrom = "abfnrtv\"'\\?";
      static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\"'\\?";
      if (const size_t at = kFrom.find(e); at != std::string_view::npos) {
        out += kTo[at];
      } else if (e == 'x' || (e >= '0' && e <= '7')) {
        const int base = e == 'x' ? 16 : 8;
        char32_t code = e == 'x' ? 0 : char32_t(e - '0');
        while (i + 1 < raw.size() && DigitValue(raw[i + 1]) >= 0 && DigitValue(raw[i + 1]) < base) {
          code = code * char32_t(base) + char32_t(DigitValue(raw[++i]));
          if (code > 0xFFFF) return std::nullopt;
        }
        AppendUtf8(out, code);
      } else {
        out += e;
      }
      keep = out.size();
      continue;
    }
    out += c;
    if (quoted || (c != ' ' && c != '\t')) keep = out.size();
  }
  out.resize(keep);
  QString text = QString::fromUtf8(out.data(), qsizetype(out.size()));
  if (!text.startsWith(u'@')) return text;
  if (text.startsWith(QLatin1String("@@"))) return text.mid(1);
  if (text == QLatin1String("@Invalid()")) return QString();
  if (text.startsWith(QLatin1String("@String(")) && text.endsWith(u')')) return text.mid(8).chopped(1);
  if (text.startsWith(QLatin1String("@ByteArray(")) && text.endsWith(u')')) return text.mid(11).chopped(1);
  return std::nullopt;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// The file's lines; keys outside [General] and lines this store does not understand are kept as they are.
class IniText {
 public:
  explicit IniText(std::string_view text) {
    while (!text.empty()) {
      const size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.emplace_back(line);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
  }

  std::optional<std::string_view> Value(const std::string& key) const {
    const auto at = Find(key);
    if (!at) return std::nullopt;
    const std::string& line = lines_[*at];
    return std::string_view(line).substr(line.find('=') + 1);
  }

  void Set(const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value;
    if (const auto at = Find(key)) {
      lines_[*at] = line;
      return;
    }
    // After the last line of [General], or a new [General] at the top.
    std::optional<size_t> header;
    size_t last = 0;
    bool inGeneral = false;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string_view trimmed = Trim(lines_[i]);
      if (!trimmed.empty() && trimmed.front() == '[') {
        inGeneral = trimmed == "[General]";
        if (inGeneral) header = last = i;
      } else if (inGeneral && !trimmed.empty()) {
        last = i;
      }
    }
    if (header) {
      lines_.insert(lines_.begin() + std::ptrdiff_t(last + 1), line);
    } else {
      std::vector<std::string> top = {"[General]", line};
      if (!lines_.empty()) top.emplace_back();
      lines_.insert(lines_.begin(), top.begin(), top.end());
    }
  }

  std::string Text() const {
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }

 private:
  // Keys before the first section belong to [General] too.
  std::optional<size_t> Find(const std::string& key) const {
    bool inGeneral = true;
    for (size_t i = 0; i < lines_.size(); ++i) {
      const std::string_view trimmed = Trim(lines_[i]);
      if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
      if (trimmed.front() == '[') {
        inGeneral = trimmed == "[General]";
        continue;
      }
      const size_t equals = trimmed.find('=');
      if (inGeneral && equals != std::string_view::npos && Trim(trimmed.substr(0, equals)) == key) return i;
    }
    return std::nullopt;
  }

  std::vector<std::string> lines_;
};

// ---- the file itself ----

QString FolderPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
         QLatin1String(kOrganisation);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The settings folder, opened without following a link; -1 when it does not exist.
Result<int> OpenFolder(bool create) {
  const QByteArray path = QFile::encodeName(FolderPath());
  if (create) {
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
      return Fail(Errno("cannot create the folder"));
  }
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && !create) return -1;
  if (fd < 0)
    return Fail(Errno(errno == ELOOP || errno == ENOTDIR ? "the folder is not a plain folder"
                                                         : "cannot open the folder"));
  return fd;
}

// The file's bytes; nothing when there is no file. A file that is not a plain file, or is too
// large, is refused before it is opened, and checked again once it is open.
Result<std::optional<std::string>> ReadFileIn(int folder) {
  struct stat before;
  if (::fstatat(folder, kFileName, &before, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(Errno("cannot look at the file"));
  }
  if (!S_ISREG(before.st_mode)) return Fail("the file is not a plain file (a link, a FIFO or a device)");
  if (before.st_size > kMaxSettingsFileBytes) {
    return Fail("the file is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
  }
  const Descriptor file(
      ::openat(folder, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return Fail(Errno("cannot open the file"));
  struct stat opened;
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
      opened.st_dev != before.st_dev) {
    return Fail("the file changed while it was opened");
  }
  std::string bytes;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Errno("cannot read the file"));
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
    if (qint64(bytes.size()) > kMaxSettingsFileBytes) {
      return Fail("the file is larger than " + std::to_string(kMaxSettingsFileBytes) + " bytes");
    }
  }
  return std::optional<std::string>(std::move(bytes));
}

Status ReplaceFileIn(int folder, const std::string& text) {
  const std::string temporary = std::string(".") + kFileName + "." +
                                QString::number(QRandomGenerator::system()->generate64(), 36).toStdString();
  const Descriptor file(
      ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return Fail(Errno("cannot create a new file"));
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  if (!written || ::fsync(file.get()) != 0 || ::renameat(folder, temporary.c_str(), folder, kFileName) != 0) {
    const std::string reason = Errno("cannot write the new file");
    ::unlinkat(folder, temporary.c_str(), 0);
    return Fail(reason);
  }
  ::fsync(folder);
  return {};
}

void LogRefusal(const std::string& reason) {
  qCWarning(lcSettings).noquote() << QtSettingsStore::FilePath()
                                  << "refused:" << QString::fromStdString(reason);
}

}  // namespace

QString QtSettingsStore::FilePath() { return FolderPath() + u'/' + QLatin1String(kFileName); }

QString QtSettingsStore::ReadSetting(const QString& name) {
  if (name == QLatin1String(kPasswordSetting)) return {};  // never read back
  const Result<int> folder = OpenFolder(false);
  if (!folder) {
    LogRefusal(folder.reason());
    return {};
  }
  if (*folder < 0) return {};
  const Descriptor closeFolder(*folder);
  const auto bytes = ReadFileIn(*folder);
  if (!bytes) {
    LogRefusal(bytes.reason());
    return {};
  }
  if (!bytes->has_value()) return {};
  const IniText ini(**bytes);
  const auto raw = ini.Value(EscapeKey(name));
  if (!raw) return {};
  const auto value = UnescapeValue(*raw);
  if (!value) {
    LogRefusal("the value of \"" + name.toStdString() + "\" is not a text");
    return {};
  }
  if (value->toUtf8().size() > kMaxSettingValueBytes) {
    LogRefusal("the value of \"" + name.toStdString() + "\" is longer than " +
               std::to_string(kMaxSettingValueBytes) + " bytes");
    return {};
  }
  return *value;
}

bool QtSettingsStore::WriteSetting(const QString& name, const QString& value) {
  if (name == QLatin1String(kPasswordSetting)) {
    // Only the secret store may hold it. The job runs on the event loop and deletes itself; when
    // no secret service answers it fails and nothing is stored anywhere.
    auto* job = new QKeychain::WritePasswordJob(QLatin1String(kKeychainService));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    job->setTextData(value);
    job->start();
    return true;
  }
  if (value.toUtf8().size() > kMaxSettingValueBytes) {
    LogRefusal("a value for \"" + name.toStdString() + "\" longer than " +
               std::to_string(kMaxSettingValueBytes) + " bytes was not stored");
    return false;
  }
  const Result<int> folder = OpenFolder(true);
  if (!folder) {
    LogRefusal(folder.reason());
    return false;
  }
  const Descriptor closeFolder(*folder);
  const auto bytes = ReadFileIn(*folder);
  if (!bytes) {
    LogRefusal(bytes.reason() + "; it is left as it is");
    return false;
  }
  IniText ini(bytes->value_or(""));
  ini.Set(EscapeKey(name), EscapeValue(value));
  const std::string text = ini.Text();
  if (qint64(text.size()) > kMaxSettingsFileBytes) {
    LogRefusal("the file would grow beyond " + std::to_string(kMaxSettingsFileBytes) + " bytes");
    return false;
  }
  if (const Status replaced = ReplaceFileIn(*folder, text); !replaced) {
    LogRefusal(replaced.reason());
    return false;
  }
  return true;
}

}  // namespace pelutiko
