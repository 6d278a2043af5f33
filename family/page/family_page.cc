/*
 * Carries out the commands of the parent's page. OnFamilyCommand picks a method by the command's
 * name, and most methods send their result back as JSON in a movie variable. Work that would hold
 * up the window goes through OffThread, which waits for the worker while events still run. Picture
 * searches, saves and imports first ask Resources for the building data, which is loaded on first
 * need and then kept. Saves, exports and imports share the counter answers_, whose value goes into
 * each outcome.
 */
#include "family/page/family_page.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrl>

#include "family/entry_checks.h"
#include "family/icon_set.h"
#include "family/unit_exchange.h"
#include "family/unit_movies.h"
#include "movie/message_boxes.h"
#include "movie/movie_host.h"
#include "movie/navigation.h"
#include "movie/wait_with_events.h"

Q_LOGGING_CATEGORY(lcFamily, "pelutiko.family")

namespace pelutiko {

namespace {

QString Json(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }
QString Text(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A unit number as the page sends it: 1 to 999 in plain digits.
int32_t UnitNumber(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  // Turning the number back into text refuses other spellings of it: "007" reads as 7, but "7" is
  // not "007", so the result is 0. Callers can use 0 for "no unit" because real numbers start at
  // 1.
  if (!ok || text != QString::number(value) || value < 1 || value > kMaxFamilyUnits) return 0;
  return value;
}

// The pictures a search shows at most: the best of them fill the chooser.
constexpr qsizetype kPicturesShown = 40;

// A unit's picture file above this size is not put into the unit list; its entry gets an empty
// image instead.
constexpr qint64 kMaxPictureBytes = 256 * 1024;

QString SvgAddress(const QByteArray& svg) {
  return QStringLiteral("data:image/svg+xml;base64,") + QString::fromLatin1(svg.toBase64());
}

// A picture as the page shows it in the chooser: the library's icons as data addresses (they are
// in no folder the page can reach), the course's drawn pictures by their course address.
QString PictureImage(const FamilyBuildResources& resources, const std::string& name) {
  // A drawn picture has no unit here, so a made-up entry holding just the name, at position 0, is
  // enough to ask for its address.
  if (!IsIconPicture(name)) return Text(FamilyPictureAddress({"", "", name}, 0));
  const Icon* icon = resources.icons.Find(name.substr(sizeof(kIconPrefix) - 1));
  // An empty address rather than a failure, so that one missing icon does not spoil a whole search
  // answer.
  if (!icon) return {};
  const std::string svg = FramedIconSvg(*icon);
  return SvgAddress(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
}

// Turns a problem into the page's answer and logs it on the way. The page gets the message and the
// entry's position; the log gets the detail up to the first colon, quote, slash or bracket. A
// detail with none of these, such as "nothing to say", is logged whole.
QJsonObject ProblemJson(const Problem& problem) {
  // Only the kind of problem: the details can hold the parent's words and file names.
  const std::string kind = problem.detail.substr(0, problem.detail.find_first_of(":'/("));
  qCInfo(lcFamily).noquote() << "refused:" << Text(kind) << "entry" << problem.entry;
  return {{QStringLiteral("ok"), false},
          {QStringLiteral("message"), Text(problem.message)},
          {QStringLiteral("entry"), problem.entry}};
}

}  // namespace

FamilyResourcePaths DefaultFamilyResourcePaths(const QString& programFolder) {
  const QString models = programFolder + QStringLiteral("/course/models/demo.dll");
  const QString icons = programFolder + QStringLiteral("/course/icons/");
  // Installed beside its index; in a source tree where `npm ci` put it.
  QString iconSet = icons + QStringLiteral("icons.json");
  const QString installedByNpm = icons + QStringLiteral("node_modules/@iconify-json/fluent-emoji-flat/icons.json");
  // The npm copy is taken only when the installed file is absent and the copy exists. With neither
  // there, the installed path is kept.
  if (!QFileInfo::exists(iconSet) && QFileInfo::exists(installedByNpm)) iconSet = installedByNpm;
  return {"/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict", Utf8(models),
          Utf8(programFolder + QStringLiteral("/Resource/family/picture-keywords.json")),
          Utf8(icons + QStringLiteral("index.json")), Utf8(iconSet)};
}

// The store reads its folder from p_, not from parts, which has been moved from by then. This
// relies on p_ being declared before store_ in the class.
FamilyPage::FamilyPage(FamilyPageParts parts) : p_(std::move(parts)), store_(p_.unitsFolder) {}

// Runs the work on the page's worker and returns its result once it is done. Callers' lambdas may
// capture locals by reference, since the calling function does not go on before the work has
// ended. The return type is deduced, so this definition has to stay above the methods that use it.
template <typename F>
auto FamilyPage::OffThread(F work) {
  p_.movie.SetVariable(QStringLiteral("familyBusy"), QStringLiteral("1"));
  if (!worker_) worker_ = std::make_unique<SerialWorker>();
  auto result = AwaitWithEvents(worker_->Run(std::move(work)));
  p_.movie.SetVariable(QStringLiteral("familyBusy"), QStringLiteral("0"));
  return result;
}

FamilyPage::~FamilyPage() = default;

// A command with a name not listed here falls through all the tests and does nothing.
void FamilyPage::OnFamilyCommand(const QString& command, const QString& argument) {
  if (command == u"familyOpen") {
    p_.navigation.OpenMovie(p_.programFolder + QStringLiteral("/Resource/family.html"));
    List();
  } else if (command == u"familyList") {
    List();
  } else if (command == u"familyPictures") {
    Pictures(argument);
  } else if (command == u"familyListen") {
    Listen(argument);
  } else if (command == u"familySave") {
    Save(argument);
  } else if (command == u"familyUnit") {
    Open(argument, false);
  } else if (command == u"familyPractice") {
    Open(argument, true);
  } else if (command == u"familyExport") {
    Export(argument);
  } else if (command == u"familyImport") {
    Import();
  } else if (command == u"familyDelete") {
    Delete(argument);
  }
}

// Gives the building data, or null with a message for the parent. Only a successful load is kept,
// so after a failure the next command that needs the data tries again. The pointer leads into
// resources_ and is good as long as the page lives.
const FamilyBuildResources* FamilyPage::Resources(QString* message) {
  if (resources_) return &*resources_;
  if (!p_.keySeed) {
    *message = QStringLiteral("课程设置有问题，不能做单元。");
    qCWarning(lcFamily) << "no keySeed in the course settings";
    return nullptr;
  }
  // The paths and the seed are copied into the work, so the worker does not read the page's own
  // fields.
  auto loaded = OffThread([paths = p_.resources, seed = *p_.keySeed] { return LoadFamilyResources(paths, seed); });
  if (!loaded) {
    *message = QStringLiteral("缺少做单元需要的文件，请重新安装程序。");
    qCWarning(lcFamily).noquote() << "cannot build units:" << Text(loaded.reason());
    return nullptr;
  }
  resources_ = std::move(*loaded);
  return &*resources_;
}

void FamilyPage::List() { p_.movie.SetVariable(QStringLiteral("familyUnits"), FamilyUnitsJson(store_)); }

QString FamilyUnitsJson(const FamilyStore& store) {
  QJsonArray units;
  for (const StoredFamilyUnit& stored : store.List()) {
    QJsonArray phrases;
    const std::filesystem::path folder = store.UnitFolder(stored.id);
    for (size_t i = 0; i < stored.unit.entries.size(); ++i) {
      const FamilyEntry& entry = stored.unit.entries[i];
      QString image = Text(FamilyPictureAddress(entry, i));
      // Library pictures replace the address made above; drawn pictures keep it.
      if (IsIconPicture(entry.picture)) {
        // The unit's own copy, as a data address: the page reaches no file of the unit's folder.
        QFile file(QString::fromStdString((folder / FamilyPictureFileName(i)).string()));
        // A copy that is missing, unreadable or too large leaves the image empty, and the entry is
        // still listed with its texts.
        image = file.open(QIODevice::ReadOnly) && file.size() <= kMaxPictureBytes
                    ? SvgAddress(file.readAll())
                    : QString();
      }
      phrases.append(QJsonObject{{QStringLiteral("text"), Text(entry.text)},
                                 {QStringLiteral("meaning"), Text(entry.meaning)},
                                 {QStringLiteral("picture"), Text(entry.picture)},
                                 {QStringLiteral("image"), image}});
    }
    units.append(QJsonObject{{QStringLiteral("id"), stored.id},
                             {QStringLiteral("name"), Text(stored.unit.name)},
                             {QStringLiteral("phrases"), phrases}});
  }
  return QString::fromUtf8(QJsonDocument(units).toJson(QJsonDocument::Compact));
}

// Answers a search with two lists in step: images[i] belongs to names[i], an icon that is not
// found taking an empty string. Without the building data the answer still goes out, with both
// lists empty. The query is sent back as it came, so an answer can be matched to its search.
void FamilyPage::Pictures(const QString& query) {
  QString message;
  const FamilyBuildResources* resources = Resources(&message);
  QJsonArray names, images;
  if (resources) {
    for (const std::string& name : resources->pictures.Search(Utf8(query))) {
      // Search returns its names best first, so stopping at 40 drops the weakest matches.
      if (names.size() == kPicturesShown) break;
      names.append(Text(name));
      images.append(PictureImage(*resources, name));
    }
  }
  p_.movie.SetVariable(QStringLiteral("familyPictures"), Json({{QStringLiteral("query"), query},
                                                              {QStringLiteral("names"), names},
                                                              {QStringLiteral("images"), images}}));
}

void FamilyPage::Listen(const QString& text) {
  // The number goes into both the answer and the sound file's name, so hearing the same word twice
  // gives two different answers and two different addresses.
  ++listens_;
  QJsonObject outcome{{QStringLiteral("count"), listens_}, {QStringLiteral("text"), text}};
  // TidyFamilyUnit works on whole units, so the text is wrapped in a unit with one entry; the
  // dashes just fill the other fields.
  FamilyUnit probe{"-", {{Utf8(text), "-", "-"}}, {}};
  probe = TidyFamilyUnit(probe);
  // A text that is empty after tidying becomes a problem at once and does not reach the worker.
  const auto sound = probe.entries[0].text.empty()
                         ? Outcome<std::vector<uint8_t>>(MakeProblem("请先写英文单词。", "nothing to say"))
                         : OffThread([text = probe.entries[0].text] { return SpeakPrompt(text); });
  const QString path = listenFolder_.filePath(QStringLiteral("listen-%1.wav").arg(listens_));
  QFile file(path);
  if (!sound) {
    const QJsonObject problem = ProblemJson(sound.problem());
    // The fields are added one by one because assigning the problem's object would lose the count
    // and the text set above.
    for (auto it = problem.begin(); it != problem.end(); ++it) outcome.insert(it.key(), it.value());
  } else if (!listenFolder_.isValid() || !file.open(QIODevice::WriteOnly) ||
             file.write(reinterpret_cast<const char*>(sound->data()), static_cast<qint64>(sound->size())) !=
                 static_cast<qint64>(sound->size())) {
    outcome.insert(QStringLiteral("ok"), false);
    outcome.insert(QStringLiteral("message"), QStringLiteral("现在不能朗读，请稍后再试。"));
  } else {
    // Closing writes out what is still buffered, so the file is complete before the page learns
    // its address. For the third listen, listen-3.wav is then announced and listen-2.wav is gone.
    file.close();
    // The sound the page plays; also the previous one is removed.
    QFile::remove(listenFolder_.filePath(QStringLiteral("listen-%1.wav").arg(listens_ - 1)));
    outcome.insert(QStringLiteral("ok"), true);
    outcome.insert(QStringLiteral("url"), QUrl::fromLocalFile(path).toString());
  }
  p_.movie.SetVariable(QStringLiteral("familyListened"), Json(outcome));
}

void FamilyPage::Save(const QString& json) {
  ++answers_;
  QJsonObject outcome;
  // Text that is not a JSON object gives an empty request, and so a unit without name or entries,
  // which goes to MakeFamilyUnit like any other.
  const QJsonObject request = QJsonDocument::fromJson(json.toUtf8()).object();
  FamilyUnit unit;
  unit.name = Utf8(request.value(QStringLiteral("name")).toString());
  for (const QJsonValue& value : request.value(QStringLiteral("phrases")).toArray()) {
    const QJsonObject phrase = value.toObject();
    unit.entries.push_back({Utf8(phrase.value(QStringLiteral("text")).toString()),
                            Utf8(phrase.value(QStringLiteral("meaning")).toString()),
                            Utf8(phrase.value(QStringLiteral("picture")).toString())});
  }
  // Going through a variant lets the page send the id as a number or as text: 12 and "12" both
  // give 12. A missing or unusable id gives 0, meaning that no existing unit is being edited.
  const int32_t editing = UnitNumber(request.value(QStringLiteral("id")).toVariant().toString());
  QString message;
  const FamilyBuildResources* resources = Resources(&message);
  if (!resources) {
    outcome = {
        {QStringLiteral("ok"), false}, {QStringLiteral("message"), message}, {QStringLiteral("entry"), -1}};
  } else if (auto files = OffThread([&] { return MakeFamilyUnit(unit, *resources); }); !files) {
    outcome = ProblemJson(files.problem());
  } else {
    // Another unit of that name is replaced only when the parent says so.
    int32_t replace = editing;
    const int32_t sameName = store_.FindByName(TidyFamilyUnit(unit).name);
    // Keeping a unit's own name needs no question. If unit 3 is being edited and the name belongs
    // to unit 5, the parent is asked, and after a yes the save is aimed at 5.
    if (sameName != 0 && sameName != editing) {
      if (!p_.boxes.Confirm(QStringLiteral("已经有一个叫“%1”的单元了。要替换它吗？")
                                .arg(Text(TidyFamilyUnit(unit).name)))) {
        outcome = {{QStringLiteral("ok"), false},
                   {QStringLiteral("message"), QStringLiteral("没有保存。请给单元换个名字。")},
                   {QStringLiteral("entry"), -1}};
        // This way out has to send its own answer, since it skips the common ending. The unit list
        // is not sent again because nothing was stored.
        outcome.insert(QStringLiteral("count"), answers_);
        p_.movie.SetVariable(QStringLiteral("familySaved"), Json(outcome));
        return;
      }
      replace = sameName;
    }
    const auto saved = OffThread([&] { return store_.Save(*files, replace); });
    if (!saved) {
      outcome = ProblemJson(saved.problem());
    } else {
      qCInfo(lcFamily) << "unit" << *saved << "saved";
      outcome = {{QStringLiteral("ok"), true}, {QStringLiteral("id"), *saved}};
    }
  }
  outcome.insert(QStringLiteral("count"), answers_);
  p_.movie.SetVariable(QStringLiteral("familySaved"), Json(outcome));
  List();
}

void FamilyPage::Open(const QString& id, bool practice) {
  const int32_t number = UnitNumber(id);
  const auto found = store_.Find(number);
  // An unknown unit is only logged: no movie opens and no variable is set.
  if (!found) {
    qCInfo(lcFamily) << "no unit" << id;
    return;
  }
  const QString folder = QString::fromStdString(store_.UnitFolder(number).string());
  if (practice) {
    p_.navigation.FamilyPractice(
        folder, QString::fromUtf8(kFamilyTopic) + QStringLiteral("·") + Text(found->unit.name));
  } else {
    p_.navigation.FamilyLesson(folder);
    // The lesson's last card leads on to this unit's practice through the start movie, which
    // needs the unit's number (the lesson is the same for whatever number the unit gets).
    p_.movie.SetVariable(QStringLiteral("familyUnitId"), QString::number(number));
  }
}

void FamilyPage::Export(const QString& id) {
  ++answers_;
  QJsonObject outcome;
  const int32_t number = UnitNumber(id);
  const auto found = store_.Find(number);
  // A unit that is not found passes its problem on as the archive's, so both failures take the
  // same path below. Past that test, found is known to hold a unit.
  const auto archive =
      found ? ExportFamilyUnit(store_, number) : Outcome<std::vector<uint8_t>>(found.problem());
  if (!archive) {
    outcome = ProblemJson(archive.problem());
  } else {
    QDir().mkpath(p_.exportFolder);
    const QString path = p_.exportFolder + QLatin1Char('/') + Text(ExportFileName(found->unit.name));
    Checked written = WriteExportFile(Utf8(path), *archive, false);
    // The first attempt does not overwrite. Only a problem that asks to replace leads to the
    // question, and only a yes to a second attempt; otherwise the first problem is the answer.
    if (!written && written.problem().askToReplace && p_.boxes.Confirm(Text(written.problem().message)))
      written = WriteExportFile(Utf8(path), *archive, true);
    outcome = written ? QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("file"), path}}
                      : ProblemJson(written.problem());
  }
  outcome.insert(QStringLiteral("count"), answers_);
  p_.movie.SetVariable(QStringLiteral("familyExported"), Json(outcome));
}

void FamilyPage::Import() {
  ++answers_;
  QJsonObject outcome;
  const QString file = p_.chooseImportFile ? p_.chooseImportFile() : QString();
  QString message;
  // Resources is asked only once a file has been chosen, so cancelling the dialog does not start
  // the first slow load.
  const FamilyBuildResources* resources = file.isEmpty() ? nullptr : Resources(&message);
  if (file.isEmpty()) {
    // Cancelling is answered with an empty message: the command is over, but there is nothing to
    // tell the parent.
    outcome = {{QStringLiteral("ok"), false}, {QStringLiteral("message"), QString()}};
  } else if (!resources) {
    outcome = {{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}};
  } else {
    // The same import serves for both attempts. It runs first without leave to replace, and a yes
    // to the question runs it again from the start with it.
    const auto importFile = [&](bool replace) {
      return OffThread([&, replace] { return ImportFamilyUnitFile(Utf8(file), store_, *resources, replace); });
    };
    auto imported = importFile(false);
    if (!imported && imported.problem().askToReplace && p_.boxes.Confirm(Text(imported.problem().message)))
      imported = importFile(true);
    outcome = imported ? QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("id"), *imported}}
                       : ProblemJson(imported.problem());
  }
  outcome.insert(QStringLiteral("count"), answers_);
  p_.movie.SetVariable(QStringLiteral("familyImported"), Json(outcome));
  List();
}

// The unit's name is looked up first because the question shows it. Unlike an export or import, a
// removal has no outcome variable of its own; the page sees the result in the new list, which is
// also sent when the removal failed.
void FamilyPage::Delete(const QString& id) {
  const int32_t number = UnitNumber(id);
  const auto found = store_.Find(number);
  if (!found) return;
  if (!p_.boxes.Confirm(QStringLiteral("确定要删除“%1”吗？").arg(Text(found->unit.name)))) return;
  if (Checked removed = store_.Remove(number); !removed)
    qCWarning(lcFamily) << "unit" << number << "not removed";
  List();
}

}  // namespace pelutiko
