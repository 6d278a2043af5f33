// Export and import: a unit travels to another computer user whole, and a hostile or broken file
// is refused without writing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/course_settings.h"
#include "family/unit_archive.h"
#include "family/unit_exchange.h"
#include "tests/temp_dir.h"

namespace pelutiko {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Loaded on the first call and shared by the tests after that, as a const reference, so no test
// can change what another one sees.
const FamilyBuildResources& Resources() {
  static const FamilyBuildResources resources = [] {
    const std::string root = PELUTIKO_SOURCE_DIR;
    auto loaded = LoadFamilyResources({PELUTIKO_DICTIONARY, root + "/course/models/demo.dll",
                                       root + "/Resource/family/picture-keywords.json",
                                       root + "/course/icons/index.json", PELUTIKO_TEST_ICON_SET},
                                      CourseSettings::LoadFromProgramFolder(root).KeySeed().value_or(0));
    EXPECT_TRUE(loaded) << loaded.reason();
    return std::move(*loaded);
  }();
  return resources;
}

// One of the course's drawn pictures (as units saved before the picture library have) and one of
// the library's, which the file never carries: the importing computer copies it from its own.
const FamilyUnit kUnit{
    "第三周", {{"Pikachu", "皮卡丘", "yellow"}, {"dinosaur", "恐龙", "fluent-emoji-flat:elephant"}}, {}};

// Binary mode keeps the bytes as they are on disk. The empty braces stand for the end-of-stream
// iterator. A file that can't be opened reads as empty, so a missing file shows up as a difference
// in the comparisons.
Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Takes the characters alone, with no terminating zero.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A teacher's export of kUnit, made once.
const Bytes& Shared() {
  // Export reads a saved unit, so the unit is made, saved and then exported by its number. The
  // result is held in memory and doesn't need the temporary store afterwards.
  static const Bytes archive = [] {
    TempDir home;
    FamilyStore store(home / "units");
    const auto files = MakeFamilyUnit(kUnit, Resources());
    EXPECT_TRUE(files);
    const auto id = store.Save(*files);
    EXPECT_TRUE(id);
    auto exported = ExportFamilyUnit(store, *id);
    EXPECT_TRUE(exported) << exported.problem().detail;
    return *exported;
  }();
  return archive;
}

// Returns a copy, so each case can change its parts without touching the shared export.
std::vector<ArchiveFile> SharedParts() {
  auto parts = ReadTarArchive(Shared(), kMaxUnitFileBytes);
  EXPECT_TRUE(parts) << parts.reason();
  return *parts;
}

// The result is used unchecked, so the names must be ones the writer takes. It does take
// "../unit.json", which leaves the refusal to the import under test.
Bytes Archive(const std::vector<ArchiveFile>& files) { return *WriteTarArchive(files); }

// The archive with the first header's byte `at` set to `value` and its checksum made right again.
Bytes WithHeaderByte(Bytes archive, size_t at, uint8_t value) {
  // The archive came in by value, so the caller's copy stays whole. `at` must lie outside bytes
  // 148 to 155, which are rewritten below.
  archive[at] = value;
  uint64_t sum = 0;
  // A tar checksum adds up the 512 header bytes, with its own eight bytes counted as spaces.
  // Without a correct sum the header would be refused as damaged, and the changed type or prefix
  // would never be looked at.
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : archive[i];
  // Six octal digits and the terminating zero fill bytes 148 to 154, and the space follows in 155.
  // Six digits are enough: 512 bytes of 255 add up to 130560, which is 377000 in octal.
  std::snprintf(reinterpret_cast<char*>(&archive[148]), 8, "%06o", static_cast<unsigned>(sum));
  archive[155] = ' ';
  return archive;
}

TEST(FamilyExchange, AUnitTravelsToAnotherUserWhole) {
  TempDir teacher, child;
  FamilyStore from(teacher / "units"), to(child / "pelutiko" / "units");
  const auto files = MakeFamilyUnit(kUnit, Resources());
  ASSERT_TRUE(files);
  const auto id = from.Save(*files);
  ASSERT_TRUE(id);
  const auto exported = ExportFamilyUnit(from, *id);
  ASSERT_TRUE(exported);
  const fs::path file = teacher / ExportFileName(kUnit.name);
  EXPECT_EQ(file.filename(), "第三周.pelutiko-unit");
  ASSERT_TRUE(WriteExportFile(file, *exported, false));

  const auto imported = ImportFamilyUnitFile(file, to, Resources(), false);
  ASSERT_TRUE(imported) << imported.problem().detail;
  // The same unit, every file as the maker made it (movies made afresh alike; espeak-ng's prompts
  // differ a little from one synthesis to the next).
  for (const auto& [name, bytes] : *files) {
    // The loop goes through the names the maker produced, so a file lost on the way is caught too.
    const Bytes there = Read(to.UnitFolder(*imported) / name);
    if (name.starts_with("sounds/")) {
      // Prompts are compared by size alone, within 5 percent: one of 20000 bytes may differ by
      // 1000.
      EXPECT_NEAR(static_cast<double>(there.size()), static_cast<double>(bytes.size()), bytes.size() * 0.05)
          << name;
    } else {
      // The rest must match byte for byte, the library picture included, although the importing
      // side took that one from its own set.
      EXPECT_EQ(there, bytes) << name;
    }
  }
  EXPECT_EQ(to.List().size(), 1u);
}

TEST(FamilyExchange, NothingIsWrittenOverWithoutAsking) {
  TempDir home;
  FamilyStore store(home / "units");
  ASSERT_TRUE(ImportFamilyUnit(Shared(), store, Resources(), false));
  // The last argument is the consent to replace. Without it a unit of the same name is refused
  // with askToReplace, which lets the caller ask and try again with true.
  const auto again = ImportFamilyUnit(Shared(), store, Resources(), false);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.problem().askToReplace);
  EXPECT_NE(again.problem().message.find("第三周"), std::string::npos);
  EXPECT_EQ(store.List().size(), 1u);
  const auto replaced = ImportFamilyUnit(Shared(), store, Resources(), true);
  ASSERT_TRUE(replaced);
  // The replaced unit keeps its number instead of getting the next one.
  EXPECT_EQ(*replaced, 1);
  EXPECT_EQ(store.List().size(), 1u);

  const fs::path file = home / "week3.pelutiko-unit";
  // The stream is a temporary and closes at the end of this statement, so the text is on disk
  // before the export is tried.
  std::ofstream(file) << "the parent's own file";
  const Checked kept = WriteExportFile(file, Shared(), false);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.problem().askToReplace);
  EXPECT_EQ(Read(file), Text("the parent's own file"));
  ASSERT_TRUE(WriteExportFile(file, Shared(), true));
  EXPECT_EQ(Read(file), Shared());
  // The two are the units folder and the exported file; a temporary file left by writing would
  // make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), fs::directory_iterator()), 2);  // no leftovers
}

TEST(FamilyExchange, RefusesHostileAndBrokenFilesWritingNothing) {
  const std::vector<ArchiveFile> good = SharedParts();
  // Swaps the contents of one part and keeps its name. The archive is packed again with right
  // checksums, so only the contents can be the reason for refusal.
  const auto with = [&](const std::string& name, Bytes bytes) {
    auto parts = good;
    for (auto& part : parts)
      if (part.name == name) part.bytes = std::move(bytes);
    return Archive(parts);
  };
  const auto renamed = [&](const std::string& name) {
    auto parts = good;
    parts[0].name = name;
    return Archive(parts);
  };
  // A unit of the same name with one other word. Its phrase file and models are sound in
  // themselves and wrong only beside the unit.json of kUnit, so the import has to compare the
  // parts with each other.
  auto otherUnit = kUnit;
  otherUnit.entries[1].text = "rabbit";
  const auto other = MakeFamilyUnit(otherUnit, Resources());
  ASSERT_TRUE(other);
  const std::string badPicture =
      FamilyUnitJson({"第三周", {{"Pikachu", "皮卡丘", "no-such"}, {"dinosaur", "恐龙", "cat"}}, {}});
  // The prefix is right but the icon is not in the test's set, unlike badPicture, whose name no
  // index has.
  const std::string missingIcon = FamilyUnitJson(
      {"第三周", {{"Pikachu", "皮卡丘", "yellow"}, {"dinosaur", "恐龙", "fluent-emoji-flat:sauropod"}}, {}});
  Bytes oversize = Shared();
  // Only zeros are added, so the contents stay the same and the length alone is at fault, 512
  // bytes past the limit.
  oversize.resize(kMaxUnitFileBytes + 512, 0);
  Bytes dataAfterEnd = Shared();
  // A tar archive ends in blocks of zeros, so a 1 in the last byte is data where none may be.
  dataAfterEnd.back() = 1;
  Bytes damaged = Shared();
  damaged[0] ^= 1;  // the name changes, the checksum no longer fits

  const struct {
    const char* what;
    Bytes archive;
  } cases[] = {
      {"path traversal", renamed("../unit.json")},
      {"absolute path", renamed("/tmp/unit.json")},
      {"a folder part", renamed("sounds/../../x")},
      {"symbolic link", WithHeaderByte(Shared(), 156, '2')},
      {"hard link", WithHeaderByte(Shared(), 156, '1')},
      {"folder entry", WithHeaderByte(Shared(), 156, '5')},
      {"extended header", WithHeaderByte(Shared(), 156, 'x')},
      {"long-name prefix", WithHeaderByte(Shared(), 345, 'a')},
      {"extra part", Archive([&] {
         auto p = good;
         // A movie is never taken from the file; the importing side makes its own.
         p.push_back({"lesson.html", Text("<script>x</script>")});
         return p;
       }())},
      {"missing part", Archive({good[0], good[1]})},
      {"part twice", Archive({good[0], good[1], good[2], good[0]})},
      {"oversize", oversize},
      {"damaged header", damaged},
      {"cut short", Bytes(Shared().begin(), Shared().begin() + 1024)},
      {"data after the end", dataAfterEnd},
      {"not an archive", Text("PK\x03\x04 this is a zip")},
      {"empty file", {}},
      {"broken phrase file", with(kUnitPhrases, Text("QORSFORM garbage"))},
      {"phrase file of another unit", with(kUnitPhrases, other->at(kUnitPhrases))},
      {"broken models", with(kUnitModel, Bytes(4096, 7))},
      {"models without the phones", with(kUnitModel, other->at(kUnitModel))},
      {"broken unit.json", with(kUnitJson, Text("{\"name\": 3"))},
      {"unknown picture", with(kUnitJson, Text(badPicture))},
      {"a picture of the library this computer lacks", with(kUnitJson, Text(missingIcon))},
      {"a picture of its own", Archive([&] {
         auto p = good;
         p.push_back({"pictures/1.svg", Text("<svg onload=\"x()\"/>")});
         return p;
       }())},
  };
  for (const auto& c : cases) {
    TempDir home;
    FamilyStore store(home / "units");
    // Replacing is agreed to in advance, so no refusal here can be the question about an existing
    // unit.
    const auto imported = ImportFamilyUnit(c.archive, store, Resources(), true);
    ASSERT_FALSE(imported) << c.what;
    EXPECT_FALSE(imported.problem().message.empty()) << c.what;
    EXPECT_FALSE(imported.problem().askToReplace) << c.what;
    // Either no folder or an empty one will do. The order matters, as is_empty throws for a path
    // that doesn't exist.
    EXPECT_TRUE(!fs::exists(store.Folder()) || fs::is_empty(store.Folder())) << c.what;
  }
}

// The sizes lie around tar's block of 512 bytes: 513 bytes take two blocks with 511 of filling,
// which the reader must drop again, and the empty part is a header alone.
TEST(TarArchive, ReadsWhatItWrites) {
  const std::vector<ArchiveFile> files = {
      {"a.txt", Text("hello")}, {"sounds/0.wav", Bytes(513, 9)}, {"empty", {}}};
  const auto archive = WriteTarArchive(files);
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->size() % 512, 0u);
  const auto read = ReadTarArchive(*archive, 1 << 20);
  ASSERT_TRUE(read) << read.reason();
  ASSERT_EQ(read->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*read)[i].name, files[i].name);
    EXPECT_EQ((*read)[i].bytes, files[i].bytes);
  }
  // A name of 100 letters is refused, not cut short.
  EXPECT_FALSE(WriteTarArchive({{std::string(100, 'a'), {}}}));
}

// Slashes become underscores and leading dots go, so "../a/b" gives "_a_b". Nothing is left of
// "...", and the name falls back to "unit".
TEST(ExportFileName, KeepsTheNameButNotWhatAFileNameCannotHold) {
  EXPECT_EQ(ExportFileName("第三周"), "第三周.pelutiko-unit");
  EXPECT_EQ(ExportFileName("../a/b"), "_a_b.pelutiko-unit");
  EXPECT_EQ(ExportFileName("..."), "unit.pelutiko-unit");
}

}  // namespace
}  // namespace pelutiko
