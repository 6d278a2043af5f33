#pragma once
// The parent's page: lists the units of this computer user, finds pictures, lets the parent hear
// an entry, builds and saves a unit, opens its lesson and practice, exports, imports and removes
// units. Each command answers through one movie variable holding JSON (see docs/movies.md).
// Replacing anything is asked first with a message box.
//
// The slow work (loading the dictionary, models and picture library the first time, building,
// saving and importing a unit, speaking an entry) runs on the page's own worker while the GUI
// thread runs its event loop, so the window keeps painting; the movie view holds back further
// commands until the one at work has answered, and the page sees "familyBusy" meanwhile. The
// worker is the only thread that uses libespeak-ng. A save the window's closing finds at work is
// finished first: its rename has happened or not, never half.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QTemporaryDir>

#include "common/serial_worker.h"
#include "family/family_store.h"
#include "family/unit_maker.h"
#include "movie/family_commands.h"

namespace pelutiko {

class CourseNavigation;
class MessageBoxes;
class MovieHost;

struct FamilyPageParts {
  MovieHost& movie;
  MessageBoxes& boxes;
  CourseNavigation& navigation;
  QString programFolder;
  FamilyResourcePaths resources;
  std::optional<int32_t> keySeed;
  std::filesystem::path unitsFolder;
  QString exportFolder;
  // Asks the parent for a unit file to import; empty when none was chosen.
  std::function<QString()> chooseImportFile;
};

class FamilyPage : public FamilyCommands {
 public:
  explicit FamilyPage(FamilyPageParts parts);
  ~FamilyPage() override;

  void OnFamilyCommand(const QString& command, const QString& argument) override;

 private:
  const FamilyBuildResources* Resources(QString* message);
  void List();
  void Pictures(const QString& query);
  void Listen(const QString& text);
  void Save(const QString& json);
  void Open(const QString& id, bool practice);
  void Export(const QString& id);
  void Import();
  void Delete(const QString& id);

  // `work` on the worker, the event loop running until it is done; "familyBusy" is "1" meanwhile.
  template <typename F>
  auto OffThread(F work);

  FamilyPageParts p_;
  FamilyStore store_;
  std::optional<FamilyBuildResources> resources_;
  QTemporaryDir listenFolder_;
  int listens_ = 0;
  int answers_ = 0;
  // Started by the first slow command. Last, so that it goes first: work still queued finishes
  // while everything it uses is there.
  std::unique_ptr<SerialWorker> worker_;
};

// What the page is told of the user's units when it opens ("familyUnits"): each unit's number,
// name and entries, each entry's picture as an address the page can show (a unit's own copy of a
// library picture inline, as a data address).
QString FamilyUnitsJson(const FamilyStore& store);

// The default places of what building needs: the dictionary of pocketsphinx-en-us, the course's
// trained models (course/models/demo.dll of the program folder, installed there too) and the picture
// index of the course.
FamilyResourcePaths DefaultFamilyResourcePaths(const QString& programFolder);

}  // namespace pelutiko
