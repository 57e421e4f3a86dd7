/*
 * Keeps one pointer to the host's texts, where null selects the built-in set.
 */
#include "show/invitation_text.h"

namespace {
const ShowTexts* ChosenTexts = nullptr;
}  // namespace

const ShowTexts& Texts() { return ChosenTexts != nullptr ? *ChosenTexts : BuiltInTexts; }

void UseTexts(const ShowTexts* texts) { ChosenTexts = texts; }
