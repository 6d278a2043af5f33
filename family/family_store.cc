/*
 * Stores each unit as a numbered folder and uses renames inside the store's folder to make changes
 * appear in one step. Save fills a hidden .new- folder, moves a unit being replaced aside to
 * .old-, renames the new folder into place and only then deletes the old one. Remove likewise
 * renames to .gone- before deleting. Nothing is cached: Find reads the unit's JSON from disk each
 * time, List calls Find for each numbered folder, and FindByName searches what List returns.
 */
#include "family/family_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <regex>

#include "common/text_file.h"

namespace pelutiko {

namespace fs = std::filesystem;

namespace {

class PosixFileWriter : public FileWriter {
 public:
  std::error_code Write(const fs::path& path, std::span<const uint8_t> bytes) override {
    // O_EXCL makes an existing file an error instead of overwriting it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    size_t done = 0;
    while (done < bytes.size()) {
      // write may take only part of the bytes, so each round continues from `done`; an interrupted
      // call is simply repeated.
      const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // errno is saved before close can change it. A write of zero bytes sets no errno and is
        // reported as a full disk.
        const int error = wrote < 0 ? errno : ENOSPC;
        ::close(fd);
        return {error, std::generic_category()};
      }
      done += static_cast<size_t>(wrote);
    }
    // Brings delayed write errors to light now, while Save can still discard the new folder.
    if (::fsync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      return {error, std::generic_category()};
    }
    if (::close(fd) != 0) return {errno, std::generic_category()};
    return {};
  }
};

bool IsUnitFolderName(const std::string& name) {
  // Accepts 1 to 999 without leading zeros, the form UnitFolder writes. "007" and the hidden
  // working folders don't match, and std::stoi cannot overflow on what does.
  static const std::regex kNumber("[1-9][0-9]{0,2}");
  return std::regex_match(name, kNumber);
}

Problem DiskProblem(const std::error_code& error, const std::string& what) {
  // A used-up quota counts as a full disk; std::errc has no name for it, so the raw value is
  // compared.
  if (error == std::errc::no_space_on_device || error == std::errc::file_too_large || error.value() == EDQUOT)
    return MakeProblem("磁盘满了，单元没有保存。请腾出一些空间后再保存，写好的内容都还在。",
                       what + ": " + error.message());
  return MakeProblem("单元没有保存（不能写入文件）。写好的内容都还在，请再试一次。",
                     what + ": " + error.message());
}

std::string RandomSuffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

}  // namespace

FileWriter& RealFileWriter() {
  static PosixFileWriter writer;
  return writer;
}

fs::path DefaultFamilyUnitsFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  fs::path base;
  // A relative or empty XDG_DATA_HOME is ignored, as if it were not set.
  if (data != nullptr && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home != nullptr ? home : "") / ".local" / "share";
  }
  return base / "pelutiko" / "units";
}

// Only a reference to the writer is kept, so the writer must outlive the store.
FamilyStore::FamilyStore(fs::path folder, FileWriter& writer) : folder_(std::move(folder)), writer_(writer) {}

fs::path FamilyStore::UnitFolder(int32_t id) const { return folder_ / std::to_string(id); }

Checked FamilyStore::EnsureFolder() const {
  std::error_code error;
  // The parent (pelutiko/ in the data folder) is made the user's own only when this call makes
  // it: a store given some other folder must never change the mode of what holds it (/tmp).
  const fs::path parent = folder_.parent_path();
  // Has to be asked before create_directories, after which the parent exists in either case.
  const bool parentIsNew = !parent.empty() && !fs::exists(parent, error);
  fs::create_directories(folder_, error);
  if (error) return DiskProblem(error, "create " + folder_.string());
  std::vector<fs::path> tightened{folder_};
  if (parentIsNew) tightened.push_back(parent);
  for (const fs::path& folder : tightened) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) return DiskProblem(error, "permissions of " + folder.string());
  }
  return Done{};
}

std::vector<StoredFamilyUnit> FamilyStore::List() const {
  std::vector<StoredFamilyUnit> units;
  std::error_code error;
  // With the error code, a folder that is missing or cannot be opened gives an empty list instead
  // of an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_, error)) {
    const std::string name = entry.path().filename().string();
    if (!IsUnitFolderName(name)) continue;
    const auto found = Find(std::stoi(name));
    if (found) units.push_back(*found);
  }
  // Directory order is unspecified. Sorting also means that FindByName returns the lowest number
  // when names repeat.
  std::sort(units.begin(), units.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return units;
}

Outcome<StoredFamilyUnit> FamilyStore::Find(int32_t id) const {
  if (id < 1 || id > kMaxFamilyUnits) return MakeProblem("没有这个单元。", "no unit " + std::to_string(id));
  // Allows 1 MiB here instead of ReadTextInput's default of 64 MiB.
  const auto text = ReadTextInput((UnitFolder(id) / kUnitJson).string(), uint64_t{1} << 20);
  if (!text) return MakeProblem("没有这个单元。", text.reason());
  auto unit = ParseFamilyUnitJson(*text);
  if (!unit) return unit.problem();
  return StoredFamilyUnit{id, std::move(*unit)};
}

int32_t FamilyStore::FindByName(const std::string& name) const {
  for (const StoredFamilyUnit& stored : List())
    if (stored.unit.name == name) return stored.id;
  return 0;
}

int32_t FamilyStore::FreeId() const {
  for (int32_t id = 1; id <= kMaxFamilyUnits; ++id) {
    std::error_code error;
    // Gaps are reused: with units 1 and 3 present, the next is 2. A folder whose state cannot be
    // determined is not taken as free.
    if (!fs::exists(UnitFolder(id), error) && !error) return id;
  }
  return 0;
}

Outcome<int32_t> FamilyStore::Save(const FamilyUnitFiles& files, int32_t replaceId) {
  if (Checked ready = EnsureFolder(); !ready) return ready.problem();
  const int32_t id = replaceId != 0 ? replaceId : FreeId();
  if (id == 0) return MakeProblem("单元太多了，请先删掉一些。", "no free unit number");
  if (replaceId != 0 && (replaceId < 1 || replaceId > kMaxFamilyUnits))
    return MakeProblem("没有这个单元。", "no unit " + std::to_string(replaceId));

  // Made inside folder_ so that the later rename stays on one file system. The leading dot keeps
  // List from taking a leftover for a unit.
  const fs::path fresh = folder_ / (".new-" + RandomSuffix());
  std::error_code error;
  const auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(fresh, ignored);
  };
  if (!fs::create_directory(fresh, error) || error) return DiskProblem(error, "create " + fresh.string());
  fs::permissions(fresh, fs::perms::owner_all, fs::perm_options::replace, error);
  for (const auto& [name, bytes] : files) {
    const fs::path path = fresh / name;
    // A name with a subfolder needs that folder made first, and given the same owner-only mode.
    if (path.has_parent_path() && path.parent_path() != fresh) {
      fs::create_directories(path.parent_path(), error);
      if (!error) fs::permissions(path.parent_path(), fs::perms::owner_all, fs::perm_options::replace, error);
    }
    if (!error) error = writer_.Write(path, bytes);
    if (error) {
      discard();
      return DiskProblem(error, "write " + path.string());
    }
  }

  const fs::path target = UnitFolder(id);
  fs::path old;
  if (fs::exists(target, error)) {
    // FreeId found this number unused before the files were written. If the folder exists now,
    // something else made it, and it is left alone.
    if (replaceId == 0) {
      discard();
      return MakeProblem("单元没有保存，请再试一次。", "unit " + std::to_string(id) + " appeared meanwhile");
    }
    // A rename cannot replace a folder that has files in it, so the current unit moves aside
    // first. When replaceId names a unit that isn't there, this is skipped and the unit is
    // created.
    old = folder_ / (".old-" + RandomSuffix());
    fs::rename(target, old, error);
    if (error) {
      discard();
      return DiskProblem(error, "move aside " + target.string());
    }
  }
  fs::rename(fresh, target, error);
  if (error) {
    discard();
    std::error_code ignored;
    // Tries to put the previous unit back. A failure of that is ignored, so that the error
    // reported is the one that stopped the save.
    if (!old.empty()) fs::rename(old, target, ignored);
    return DiskProblem(error, "rename into " + target.string());
  }
  // The new unit is already in place, so failing to delete the old one does not fail the save.
  if (!old.empty()) fs::remove_all(old, error);
  return id;
}

Checked FamilyStore::Remove(int32_t id) {
  if (id < 1 || id > kMaxFamilyUnits) return MakeProblem("没有这个单元。", "no unit " + std::to_string(id));
  std::error_code error;
  const fs::path gone = folder_ / (".gone-" + RandomSuffix());
  // After this rename the unit is gone from List and Find, even if deleting its files then stops
  // halfway.
  fs::rename(UnitFolder(id), gone, error);
  if (error) return MakeProblem("没有这个单元。", error.message());
  fs::remove_all(gone, error);
  return Done{};
}

}  // namespace pelutiko
