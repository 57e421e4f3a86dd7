// The [page] section of a texts file: the web page's own words for an event's site, which the
// show never draws.
//
//   [page]
//   FARO 27: invitation      the page's title (the browser's tab)
//   FARO 27                  the heading over the picture
//   27 to 29 August...       the about text: lines joined with a blank into paragraphs, a
//                            blank line between two paragraphs
//
// The section is optional and may stand anywhere among the others. The texts checks
// (`karvonia --texts`, `karvonia-dat check-texts`, the web page) check it too and otherwise
// leave it out: the show reads the rest of the file as if its lines were comments. Its text is
// taken as plain text, never as HTML.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace texts {

inline constexpr int kPageTitleMax = 120;
inline constexpr int kPageHeadingMax = 80;
inline constexpr int kPageAboutMax = 4000;

struct PageSection {
  bool present = false;
  std::string title, heading;           // UTF-8
  std::vector<std::string> paragraphs;  // UTF-8, each on one line
  struct Message {
    int line = 0;
    std::string text;  // "source:line: message"
  };
  std::vector<Message> errors, warnings;
  // The file with every line of the section (its header included) made a comment, so that the
  // show's sections keep their line numbers.
  std::string rest;
};

PageSection ReadPageSection(std::string_view file, std::string_view source_name);

}  // namespace texts
