// The texts built into the show: the sixty invitation lines and the scroller's text.
#pragma once

#include "fx/shared_state.h"

inline constexpr int InvitationLineCount = 60;

// Lines 1 to 60 (entry 0 unused), shown one at a time in groups of four rows. Empty entries take
// their turn and draw nothing.
extern const ShortString InvitationLines[InvitationLineCount + 1];

// 12 blanks, the words, 11 blanks: 178 characters, capitals and blanks only.
inline constexpr const char* ScrollerText =
    "            TENIENDO DOS MUSICOS AL FINAL EL POBRE CODER SE TUVO QUE CURRAR LA MUSICA ASI "
    "QUE SI NO OS GUSTA YA SABEIS QUE NOS ENCANTARIA CONTRATAR A ALGUN BUEN MUSICO           ";
