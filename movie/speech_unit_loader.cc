#include "movie/speech_unit_loader.h"

// Until the speech engine offers its unit entry points, no unit can be loaded: "Practice" then
// reports the model as unreadable.
int EngineUnitLoader::Init(const std::string&, const std::string&, int32_t) { return -1; }
void EngineUnitLoader::SetThresholds(float, float) {}
int EngineUnitLoader::LoadPhrases(const std::string&) { return 0; }
void EngineUnitLoader::Reset() {}
