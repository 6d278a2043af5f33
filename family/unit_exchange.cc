/*
 * Moves a family unit between the store and a single shared file. Export reads the unit's three
 * shared parts from its folder, packs them, and leaves writing the result to a separate call.
 * Import runs from cheap checks to costly ones: archive, parts, unit.json, the name question, then
 * a trial load in the speech engine from a scratch folder. Only after these are the movies and
 * prompts made and the whole set handed to the store.
 */
#include "family/unit_exchange.h"

#include <unistd.h>

#include <random>
#include <set>

#include "common/text_file.h"
#include "family/entry_checks.h"
#include "family/unit_archive.h"
#include "speech/engine/speech_engine.h"
#include "speech/models/byte_reader.h"
#include "tools/authoring/pronunciation_dictionary.h"

namespace pelutiko {

namespace fs = std::filesystem;

namespace {

// The parts of a shared unit, in the order they are written; nothing else is accepted.
const char* const kSharedParts[] = {kUnitJson, kUnitPhrases, kUnitModel};
// These two parts have limits of their own, checked before unit.json is parsed; the model part is
// bounded only by the limit on the whole archive.
constexpr uint64_t kMaxJsonBytes = 64 << 10;
constexpr uint64_t kMaxPhraseBytes = 1 << 20;

// The parent sees one sentence for many different causes, so the detail is what tells them apart
// in the log.
Problem NotAUnit(const std::string& detail) {
  return MakeProblem("这个文件不是能用的单元文件，没有导入。", detail);
}

// The random numbers keep two runs from picking the same temporary name, and the dot that callers
// put first in the prefix keeps it out of ordinary folder listings.
std::string Hidden(const std::string& prefix) {
  std::random_device random;
  return prefix + std::to_string(random()) + std::to_string(random());
}

// The engine loads the unit's models and phrases as the program will, and the phrases are the
// entries' words: the phrase file and the model subset agree with each other and with unit.json.
std::string ModelName(const ModelFileModel& model) {
  // The name array may be filled to its end without a NUL. Quotes go first, then the context:
  // "L-OW+sil" in quotes becomes OW+sil and then OW.
  std::string name(model.name.data(), std::find(model.name.begin(), model.name.end(), '\0'));
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  // A model in context ("L-OW+sil") stands for its middle phone.
  if (const size_t minus = name.find('-'); minus != std::string::npos) name = name.substr(minus + 1);
  if (const size_t plus = name.find('+'); plus != std::string::npos) name = name.substr(0, plus);
  return name;
}

// Each pronunciation of the lexicon, read as phone names through the model file, is one the
// dictionary of this computer or the unit's own extra pronunciations give that word: models cut
// for other words are refused even when their numbers fit.
Checked CheckPronunciations(const FamilyUnit& unit, const Lexicon& lexicon, const std::vector<uint8_t>& model,
                            const PronunciationDictionary& dictionary) {
  // Without names the ids could not be turned back into phones to compare with the dictionary.
  const auto file = ReadAcousticModelFile(model);
  if (!file || !file->named) return NotAUnit("the models are not a named model file");
  for (const LexiconEntry& entry : lexicon) {
    std::vector<std::string> phones;
    for (const int32_t id : entry.modelIds) {
      if (id < 0 || id >= static_cast<int32_t>(file->models.size()))
        return NotAUnit("a phone is not in the models");
      phones.push_back(ModelName(file->models[static_cast<size_t>(id)]));
    }
    // Whole phone sequences are compared, and matching one of a word's pronunciations is enough. A
    // word found in neither source leaves this list empty and is refused.
    std::vector<std::vector<std::string>> known;
    if (const auto found = dictionary.words.find(entry.word); found != dictionary.words.end())
      known = found->second;
    if (const auto extra = unit.extraPronunciations.find(entry.word); extra != unit.extraPronunciations.end())
      known.push_back(extra->second);
    if (std::find(known.begin(), known.end(), phones) == known.end())
      return NotAUnit("the models do not give '" + entry.word + "' a known pronunciation");
  }
  return Done{};
}

Checked CheckWithTheEngine(const FamilyUnit& unit, const std::vector<uint8_t>& model,
                           const std::vector<uint8_t>& phrases, const fs::path& scratch,
                           const FamilyBuildResources& resources) {
  const int32_t keySeed = resources.keySeed;
  std::error_code error;
  fs::create_directory(scratch, error);
  if (error)
    return MakeProblem("单元没有导入（不能写入文件）。",
                       "create " + scratch.string() + ": " + error.message());
  // Removes the scratch folder on each return below. The engine is declared later and so destroyed
  // earlier, which means its files stay in place for as long as it exists.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{scratch};
  for (const auto& [name, bytes] : {std::pair{kUnitModel, &model}, std::pair{kUnitPhrases, &phrases}}) {
    if (std::error_code written = RealFileWriter().Write(scratch / name, *bytes))
      return MakeProblem("单元没有导入（不能写入文件）。",
                         "write " + std::string(name) + ": " + written.message());
  }
  // Declared before the engine because the log callback holds a reference to it.
  std::string reasons;
  SpeechEngine engine;
  engine.SetLogCallback([&reasons](const std::string& reason) { reasons += reason + "; "; });
  if (engine.Init((scratch / kUnitModel).c_str(), "", keySeed) != kSpeechInitLoaded)
    return NotAUnit("the models do not load: " + reasons);
  const int32_t count = engine.LoadPhrases((scratch / kUnitPhrases).c_str());
  // The comparison further down takes phrases by entry number, so the counts must agree before it
  // starts.
  if (count != static_cast<int32_t>(unit.entries.size()) || !engine.LexiconLoaded()) {
    return NotAUnit("the phrase file gives " + std::to_string(count) + " phrases for " +
                    std::to_string(unit.entries.size()) + " entries: " + reasons);
  }
  std::set<std::string> pronounced;
  // A word listed without model ids does not count as pronounced.
  for (const LexiconEntry& entry : engine.LoadedLexicon()) {
    if (!entry.modelIds.empty()) pronounced.insert(entry.word);
  }
  // Order matters as well as content: phrase i must have exactly the words of entry i.
  for (size_t i = 0; i < unit.entries.size(); ++i) {
    const std::vector<std::string> words = SplitWords(unit.entries[i].text);
    if (engine.Phrases()[i].words != words)
      return NotAUnit("phrase " + std::to_string(i) + " is not its entry");
    for (const std::string& word : words) {
      if (!pronounced.count(word)) return NotAUnit("no pronunciation of '" + word + "'");
    }
  }
  return CheckPronunciations(unit, engine.LoadedLexicon(), model, resources.dictionary);
}

}  // namespace

Outcome<std::vector<uint8_t>> ExportFamilyUnit(const FamilyStore& store, int32_t id) {
  const auto found = store.Find(id);
  if (!found) return found.problem();
  std::vector<ArchiveFile> files;
  for (const char* part : kSharedParts) {
    const fs::path path = store.UnitFolder(id) / part;
    std::vector<uint8_t> bytes;
    // The size is checked before reading, so an oversized file is not loaded into memory.
    if (!CheckCourseFileSize(path.c_str(), kMaxUnitFileBytes) || !ReadCourseFile(path.c_str(), bytes))
      return MakeProblem("这个单元的文件坏了，不能导出。", "cannot read " + path.string());
    files.push_back({part, std::move(bytes)});
  }
  auto archive = WriteTarArchive(files);
  if (!archive) return MakeProblem("这个单元不能导出。", archive.reason());
  return std::move(*archive);
}

std::string ExportFileName(const std::string& unitName) {
  std::string name;
  for (const char c : unitName) {
    // The cast matters for Chinese names: where char is signed, their UTF-8 bytes are negative and
    // would all count as below 0x20.
    const bool unfit = static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':' ||
                       c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == 0x7F;
    name += unfit ? '_' : c;
  }
  while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(name.begin());
  // Reached by an empty name or one of just dots and spaces; "a/b" on the other hand becomes "a_b"
  // plus the extension.
  if (name.empty()) name = "unit";
  return name + kUnitFileExtension;
}

Checked WriteExportFile(const fs::path& path, std::span<const uint8_t> bytes, bool replace,
                        FileWriter& writer) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a file
  // already there.
  if (!replace && fs::exists(fs::symlink_status(path, error))) {
    Problem problem = MakeProblem("已经有一个同名的文件了。要替换它吗？", "exists: " + path.string());
    problem.askToReplace = true;
    return problem;
  }
  // The new file sits in the same folder as the target, so the rename stays within one file system
  // and a failed write leaves the old file whole.
  const fs::path fresh = path.parent_path() / Hidden(".pelutiko-export-");
  if (std::error_code written = writer.Write(fresh, bytes)) {
    fs::remove(fresh, error);
    const bool full = written == std::errc::no_space_on_device;
    return MakeProblem(full ? "磁盘满了，单元没有导出。" : "单元没有导出（不能写入文件）。",
                       "write " + path.string() + ": " + written.message());
  }
  fs::rename(fresh, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return MakeProblem("单元没有导出（不能写入文件）。",
                       "rename to " + path.string() + ": " + error.message());
  }
  return Done{};
}

Outcome<int32_t> ImportFamilyUnitFile(const fs::path& path, FamilyStore& store,
                                      const FamilyBuildResources& resources, bool replaceSameName) {
  if (Status size = CheckCourseFileSize(path.c_str(), kMaxUnitFileBytes); !size)
    return NotAUnit(path.string() + ": " + size.reason());
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path.c_str(), bytes))
    return MakeProblem("这个文件打不开。", "cannot read " + path.string());
  return ImportFamilyUnit(bytes, store, resources, replaceSameName);
}

Outcome<int32_t> ImportFamilyUnit(std::span<const uint8_t> archive, FamilyStore& store,
                                  const FamilyBuildResources& resources, bool replaceSameName) {
  // The limit is applied here as well because this function can be called with bytes that did not
  // pass through ImportFamilyUnitFile.
  auto files = ReadTarArchive(archive, kMaxUnitFileBytes);
  if (!files) return NotAUnit(files.reason());
  // Keyed by name, so the order in the archive does not matter. ReadTarArchive has already refused
  // repeated names, so no part overwrites another.
  std::map<std::string, std::vector<uint8_t>> parts;
  for (ArchiveFile& file : *files) {
    if (std::find_if(std::begin(kSharedParts), std::end(kSharedParts),
                     [&](const char* part) { return file.name == part; }) == std::end(kSharedParts))
      return NotAUnit("unexpected part " + file.name);
    parts[file.name] = std::move(file.bytes);
  }
  for (const char* part : kSharedParts) {
    if (!parts.count(part)) return NotAUnit(std::string("no ") + part);
  }
  if (parts[kUnitJson].size() > kMaxJsonBytes || parts[kUnitPhrases].size() > kMaxPhraseBytes)
    return NotAUnit("a part is too large");

  auto unit = ParseFamilyUnitJson(std::string(parts[kUnitJson].begin(), parts[kUnitJson].end()));
  if (!unit) return NotAUnit(unit.problem().detail);
  // Tidying must leave the name and the number of entries as they were; otherwise the unit checked
  // here would differ from the one the phrase file was built for.
  const FamilyUnit tidy = TidyFamilyUnit(*unit);
  if (tidy.name != unit->name || tidy.entries.size() != unit->entries.size())
    return NotAUnit("unit.json is not as the program writes it");
  if (Checked checked = CheckFamilyUnit(*unit, resources.pictures); !checked) {
    // A copy with a longer message, so the entry number and the log detail are kept.
    Problem problem = checked.problem();
    problem.message = "这个单元文件有问题：" + problem.message;
    return problem;
  }

  // 0 means no unit has this name. The question is put before the engine check and before anything
  // is written, and the same number later tells Save which unit to replace.
  const int32_t sameName = store.FindByName(unit->name);
  if (sameName != 0 && !replaceSameName) {
    Problem problem =
        MakeProblem("已经有一个叫“" + unit->name + "”的单元了。要替换它吗？", "a unit has the name already");
    problem.askToReplace = true;
    return problem;
  }

  // The error is not looked at here: if the folder could not be made, creating the scratch folder
  // inside it fails and is reported.
  std::error_code error;
  fs::create_directories(store.Folder(), error);
  if (Checked checked = CheckWithTheEngine(*unit, parts[kUnitModel], parts[kUnitPhrases],
                                           store.Folder() / Hidden(".check-"), resources);
      !checked)
    return checked.problem();

  auto made = MakeFamilyMoviesAndPrompts(*unit, resources.icons);
  if (!made) return made.problem();
  // unit.json is written anew from the parsed unit, not copied, so the shared file's own
  // formatting is not kept. The models and phrases are the very bytes the engine check loaded.
  const std::string json = FamilyUnitJson(*unit);
  (*made)[kUnitJson] = std::vector<uint8_t>(json.begin(), json.end());
  (*made)[kUnitModel] = std::move(parts[kUnitModel]);
  (*made)[kUnitPhrases] = std::move(parts[kUnitPhrases]);
  return store.Save(*made, sameName);
}

}  // namespace pelutiko
