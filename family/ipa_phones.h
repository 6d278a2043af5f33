#pragma once
// espeak-ng's American English phonemes (IPA, as its phonemizer writes them) mapped to the phones
// the course's models are trained on (ARPAbet without stress, as in the pronunciation dictionary).
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace pelutiko {

// The phones of one word from its IPA phonemes, one phoneme a token separated by `separator`
// ("h_ə_l_ˈoʊ"). Stress and length marks are ignored; a linking r after an r-coloured vowel is
// dropped (ER already holds it). A phoneme the table lacks is a failure naming it.
Result<std::vector<std::string>> IpaToPhones(std::string_view ipa, char separator = '_');

}  // namespace pelutiko
