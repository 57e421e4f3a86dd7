// Every text of the show: the title and the logo that burn in the flames, the invitation lines,
// the scroller's text and the closing lines. The program holds them as constants, BuiltInTexts,
// made by the build from assets/texts.txt; a host may hand it another set, read from a texts
// file with the same checks, before the program starts.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

// The most invitation lines a set may hold: a multiple of 4 (each group fills the four rows)
// that LineIndex, a byte, can count one past.
inline constexpr int MaxInvitationLines = 252;
// The scroller's text is its words with these blanks around them: the gap between the end and
// the new start.
inline constexpr int ScrollerLeadingBlanks = 12;
inline constexpr int ScrollerTrailingBlanks = 11;

struct ShowTexts {
  ShortString Makers;    // the title at 2x: the makers' name,
  ShortString Invites;   // and the line under it
  ShortString LogoName;  // the logo at 3x: the event's name,
  ShortString LogoYear;  // and the line under it
  // Lines 1 to InvitationLineCount (entry 0 unused), a multiple of 4 from 4 to 252, shown one
  // at a time in groups of four rows. Empty entries take their turn and draw nothing.
  uint8_t InvitationLineCount = 0;
  ShortString InvitationLines[MaxInvitationLines + 1];
  // The blanks, the words, the blanks: capitals without 'W' and 'Z', and blanks.
  ShortString ScrollerText;
  ShortString ClosingTitle;  // the closing lines, printed in text mode
  ShortString ClosingCredit;
};

// Generated from assets/texts.txt.
extern const ShowTexts BuiltInTexts;

// The texts of this run: BuiltInTexts unless the host chose others.
const ShowTexts& Texts();
// The host's choice, kept until it is made again (a reset of the program's state leaves it);
// nullptr goes back to the built-in texts. The texts must outlive the runs that show them.
void UseTexts(const ShowTexts* texts);
