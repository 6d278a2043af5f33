#pragma once
// Sharing a family unit (a teacher gives a week's words to a class): export writes one file, the
// unit's parent entries (unit.json), phrase file (unit.dat) and model subset (unit.dll) as a tar
// archive; import checks it all and makes the movies and prompts afresh on this computer, so a
// shared file never brings a page or a sound of its own. Neither writes over anything without
// being told to (askToReplace in the problem).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "family/family_store.h"
#include "family/problem.h"
#include "family/unit_maker.h"

namespace pelutiko {

inline constexpr char kUnitFileExtension[] = ".pelutiko-unit";
// Far above a unit of 4 phrases (its models are under 1 MB), far below what would strain memory.
inline constexpr uint64_t kMaxUnitFileBytes = uint64_t{16} << 20;

// The archive of unit `id`.
Outcome<std::vector<uint8_t>> ExportFamilyUnit(const FamilyStore& store, int32_t id);
// A file name for the unit's export: its name without characters that cannot be in a file name,
// and the extension.
std::string ExportFileName(const std::string& unitName);
// Writes `bytes` to `path` through a new file renamed into place; a file already there is kept
// (askToReplace) unless `replace`.
Checked WriteExportFile(const std::filesystem::path& path, std::span<const uint8_t> bytes, bool replace,
                        FileWriter& writer = RealFileWriter());

// Reads the file at `path` (a regular file of at most kMaxUnitFileBytes) and imports it.
Outcome<int32_t> ImportFamilyUnitFile(const std::filesystem::path& path, FamilyStore& store,
                                      const FamilyBuildResources& resources, bool replaceSameName);
// Imports an archive as a new unit; its number. A unit with the same name is replaced only when
// `replaceSameName`, else nothing is written (askToReplace).
Outcome<int32_t> ImportFamilyUnit(std::span<const uint8_t> archive, FamilyStore& store,
                                  const FamilyBuildResources& resources, bool replaceSameName);

}  // namespace pelutiko
