// SpeechLoadPhrases: a unit's phrase file into the engine.
#include <vector>

#include "speech/engine/speech_engine.h"
#include "speech/models/byte_reader.h"
#include "speech/models/phrase_data.h"

namespace pelutiko {

int32_t SpeechLoadPhrases(const char* path) {
  SpeechEngine& engine = TheSpeechEngine();
  engine.lexicon.clear();
  engine.phrases.clear();
  // Candidate lists name phrases of the old list: the next evaluation builds a fresh one.
  engine.lastPhraseIndex = -1;
  // Without a model there is no key and nothing to check the model ids against.
  if (!engine.model) return 0;
  std::vector<uint8_t> bytes;
  if (!ReadCourseFile(path, bytes)) return 0;
  engine.lexiconLoaded = false;
  PhraseLoadContext context;
  context.key = engine.descrambleKey;
  context.silenceId = engine.model->silenceId;
  context.shortPauseId = engine.model->shortPauseId;
  context.modelCount = static_cast<int32_t>(engine.model->models.size());
  const PhraseParseResult result = ParsePhraseData(bytes, context, engine.phrases, engine.lexicon);
  engine.lexiconLoaded = result.lexiconLoaded;
  return result.count;
}

}  // namespace pelutiko
