// Loading a unit's phrase file into an engine.
#include <string>
#include <vector>

#include "speech/engine/speech_engine.h"
#include "speech/models/byte_reader.h"
#include "speech/models/phrase_data.h"

namespace pelutiko {

int32_t SpeechEngine::LoadPhrases(const char* path) {
  lexicon.clear();
  phrases.clear();
  wordDecisions.clear();
  // Candidate lists name phrases of the old list: the next evaluation builds a fresh one.
  lastPhraseIndex = -1;
  const std::string name = path != nullptr ? path : "(none)";
  // Without a model there is no key and nothing to check the model ids against.
  if (!model) {
    Log("phrase file " + name + " not loaded: no model is loaded");
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (Status read = ReadCourseFile(path, bytes); !read) {
    Log("phrase file " + name + " refused: " + read.reason());
    return 0;
  }
  lexiconLoaded = false;
  const PhraseLoadContext context = PhraseLoadContextFor(*model, descrambleKey);
  const PhraseParseResult result = ParsePhraseData(bytes, context, phrases, lexicon);
  lexiconLoaded = result.lexiconLoaded;
  if (result.count == 0) Log("phrase file " + name + " refused: " + result.reason);
  return result.count;
}

}  // namespace pelutiko
