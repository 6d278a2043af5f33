// Words the dictionary lacks: espeak-ng's IPA mapped to the models' phones.
#include <gtest/gtest.h>

#include "family/espeak_voice.h"
#include "family/ipa_phones.h"

namespace pelutiko {
namespace {

using Phones = std::vector<std::string>;

TEST(IpaToPhones, MapsEspeakPhonemesToTheModelsPhones) {
  const struct {
    const char* ipa;
    Phones phones;
  } cases[] = {
      {"z_ˈiː_b_ɹ_ə", {"Z", "IY", "B", "R", "AH"}},                  // stress and length dropped
      {"d_ˈaɪ_n_ə_s_ˌɔːɹ", {"D", "AY", "N", "AH", "S", "AO", "R"}},  // a vowel with r is two phones
      {"ɹ_ˈuː_l_ɚ_ɹ", {"R", "UW", "L", "ER"}},                       // linking r after ER dropped
      {"w_ˈɔː_ɾ_ɚ", {"W", "AO", "T", "ER"}},                         // flap as T
      {"b_ˈʌ_ʔ_n̩", {"B", "AH", "T", "AH", "N"}},                     // glottal stop, syllabic n
      {"p_ɪ_k_ˈæ_tʃ_uː", {"P", "IH", "K", "AE", "CH", "UW"}},
      {"d_ˈoː_ɹ_iː_m_ə_n", {"D", "OW", "R", "IY", "M", "AH", "N"}},
      {"ð_ə k_ˈæ_t", {"DH", "AH", "K", "AE", "T"}},  // words separated by spaces
      {"dʒ_ᵻ_ɹ_ˈæ_f", {"JH", "IH", "R", "AE", "F"}},
      {"h_ˈaɪɚ", {"HH", "AY", "ER"}},
      {"ɹ_ɚ", {"R", "ER"}},  // an r before ER stays
  };
  for (const auto& c : cases) {
    const auto phones = IpaToPhones(c.ipa);
    ASSERT_TRUE(phones) << c.ipa << ": " << phones.reason();
    EXPECT_EQ(*phones, c.phones) << c.ipa;
  }
}

TEST(IpaToPhones, RefusesWhatItCannotMap) {
  for (const char* ipa : {"k_ʁ_o", "ɬ", "", "ˈ_ː"}) {
    const auto phones = IpaToPhones(ipa);
    EXPECT_FALSE(phones) << ipa;
  }
  EXPECT_NE(IpaToPhones("k_ʁ_o").reason().find("ʁ"), std::string::npos);
}

// The library's phonemizer, through the table, gives the dictionary's own pronunciation for
// words the dictionary has: the table is checked against what espeak-ng really writes.
TEST(EspeakPhonemes, AgreeWithTheDictionaryThroughTheTable) {
  const struct {
    const char* word;
    Phones dictionary;
  } cases[] = {
      {"zebra", {"Z", "IY", "B", "R", "AH"}},   {"dinosaur", {"D", "AY", "N", "AH", "S", "AO", "R"}},
      {"teacher", {"T", "IY", "CH", "ER"}},     {"rabbit", {"R", "AE", "B", "IH", "T"}},
      {"eraser", {"IH", "R", "EY", "S", "ER"}}, {"shoes", {"SH", "UW", "Z"}},
      {"yellow", {"Y", "EH", "L", "OW"}},       {"thank you", {"TH", "AE", "NG", "K", "Y", "UW"}},
  };
  for (const auto& c : cases) {
    const auto ipa = EspeakIpa(c.word);
    ASSERT_TRUE(ipa) << ipa.reason();
    const auto phones = IpaToPhones(*ipa);
    ASSERT_TRUE(phones) << c.word << " " << *ipa << ": " << phones.reason();
    EXPECT_EQ(*phones, c.dictionary) << c.word << " (" << *ipa << ")";
  }
}

TEST(EspeakSpeak, SpeaksInTheLessonsVoice) {
  const auto speech = EspeakSpeak("Pikachu");
  ASSERT_TRUE(speech) << speech.reason();
  EXPECT_EQ(speech->sampleRate, 22050);
  // About half a second of speech at 120 words a minute, not silence.
  EXPECT_GT(speech->samples.size(), 22050u / 4);
  int peak = 0;
  for (const int16_t sample : speech->samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  EXPECT_GT(peak, 3000);
}

}  // namespace
}  // namespace pelutiko
