// What a checked texts file becomes: the program's text tables (at run time, or as the C++
// source the build compiles in), and the preview that karvonia-dat check-texts prints.
#pragma once

#include <string>
#include <string_view>

#include "show/invitation_text.h"
#include "texts/texts_file.h"

namespace texts {

// The program's form of checked texts.
void FillShowTexts(const Texts& texts, ShowTexts& out);

// A C++ source defining BuiltInTexts, for the build.
std::string BuiltInTextsSource(const Texts& texts, std::string_view source_name);

// The texts as the show will stand them, in UTF-8: the title and the logo centred in the room
// the screen has at their size, each invitation group on its four rows, the scroller's words
// and the closing lines.
std::string FormatPreview(const Texts& texts, const Room& room);

}  // namespace texts
