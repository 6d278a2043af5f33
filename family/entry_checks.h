#pragma once
// The checks a parent's unit passes before anything is built or written, each failing with a
// Chinese sentence that names the entry and what to change.
#include "family/family_unit.h"
#include "family/picture_index.h"
#include "family/problem.h"

namespace pelutiko {

// Name: 1 to kMaxUnitNameChars characters, no control characters. Entries: 1 to
// kMaxFamilyEntries, each with English text (letters and spaces, ' - . , ! ?, at most
// kMaxEntryLetters characters, at least one letter), a meaning (at most kMaxMeaningChars
// characters) and a picture of `pictures`; no two entries with the same words. Leading and
// trailing spaces are not counted (MakeFamilyUnit drops them).
Checked CheckFamilyUnit(const FamilyUnit& unit, const PictureIndex& pictures);

// `unit` with leading and trailing spaces removed from every text and runs of spaces in the
// English made one.
FamilyUnit TidyFamilyUnit(FamilyUnit unit);

}  // namespace pelutiko
