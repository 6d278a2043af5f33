#pragma once
// The parent's page: lists the units of this computer user, finds pictures, lets the parent hear
// an entry, builds and saves a unit, opens its lesson and practice, exports, imports and removes
// units. Each command answers through one movie variable holding JSON (see docs/movies.md).
// Replacing anything is asked first with a message box.
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QTemporaryDir>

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

  FamilyPageParts p_;
  FamilyStore store_;
  std::optional<FamilyBuildResources> resources_;
  QTemporaryDir listenFolder_;
  int listens_ = 0;
  int answers_ = 0;
};

// The default places of what building needs: the dictionary of pocketsphinx-en-us, the course's
// trained models (course/models/demo.dll of the program folder, installed there too) and the picture
// index of the course.
FamilyResourcePaths DefaultFamilyResourcePaths(const QString& programFolder);

}  // namespace pelutiko
