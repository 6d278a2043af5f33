#pragma once
// The family units of one computer user: $XDG_DATA_HOME/pelutiko/units/<number>/ (default
// ~/.local/share), folders 0700 and files 0600. Saving writes the unit into a new hidden folder
// beside the others and renames it into place, so a unit is either all there or not at all; a
// failed save (a full disk) removes what it wrote and leaves every unit as it was.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "family/family_unit.h"
#include "family/problem.h"
#include "family/unit_maker.h"

namespace pelutiko {

// Writes one file; the store's only way to the disk for file contents, so that tests can make
// the disk fill up.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Creates `path` (0600, not there before) with `bytes` and flushes it to the disk.
  virtual std::error_code Write(const std::filesystem::path& path, std::span<const uint8_t> bytes) = 0;
};

FileWriter& RealFileWriter();

// The folder of the family units from the environment: $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path DefaultFamilyUnitsFolder();

struct StoredFamilyUnit {
  int32_t id = 0;  // the folder's number
  FamilyUnit unit;
};

class FamilyStore {
 public:
  explicit FamilyStore(std::filesystem::path folder, FileWriter& writer = RealFileWriter());

  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path UnitFolder(int32_t id) const;

  // Every readable unit by number; folders that are not units are passed over.
  std::vector<StoredFamilyUnit> List() const;
  // The unit numbered `id`, or a problem.
  Outcome<StoredFamilyUnit> Find(int32_t id) const;
  // The number of a unit called `name`, or 0.
  int32_t FindByName(const std::string& name) const;

  // Saves `files` as a new unit (replaceId 0) or in place of unit `replaceId`; its number.
  Outcome<int32_t> Save(const FamilyUnitFiles& files, int32_t replaceId = 0);
  Checked Remove(int32_t id);

 private:
  Checked EnsureFolder() const;
  int32_t FreeId() const;

  std::filesystem::path folder_;
  FileWriter& writer_;
};

// The most units one user keeps; a save beyond it is refused.
inline constexpr int32_t kMaxFamilyUnits = 999;

}  // namespace pelutiko
