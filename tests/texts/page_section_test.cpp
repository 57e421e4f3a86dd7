// The [page] section: the web page's words read from a texts file, checked with the rest by
// ReadTexts, and kept out of the show's sections wherever it stands.
#include "texts/page_section.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "media/text_font.h"
#include "texts/texts_file.h"

namespace {

texts::Checked Read(const std::string& file) {
  texts::Font font{};
  std::memcpy(font.data(), kTextModeFont, font.size());
  return texts::ReadTexts(file, "t.txt", font);
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

const std::string kShow =
    "[title]\nULMAR TEK\nOS INVITA A\n[logo]\nFIESTA\n97\n[lines]\n\nHOLA\nMUNDO\n\n"
    "[scroller]\nUNA FIESTA DE PRUEBA\n[closing]\nFin\nCreditos\n";
const std::string kPage =
    "[page]  ; the web page's words\nFIESTA 97: invitación\n  FIESTA 97  \n; a comment\n"
    "Del 1 al 3 de agosto,\nen la playa.\n\n\nTraed <b>todo</b>.\n\n";

TEST(PageSection, ItsWordsAreReadWhereverItStandsAndTheShowKeepsItsLineNumbers) {
  const struct {
    const char* where;
    std::string file;
  } kPlaces[] = {
      {"first", kPage + kShow},
      {"last", kShow + kPage},
      {"between",
       kShow.substr(0, kShow.find("[scroller]")) + kPage + kShow.substr(kShow.find("[scroller]"))},
      {"Windows line ends",
       [] {
         std::string file;
         for (char c : kShow + kPage) file += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return "\xEF\xBB\xBF" + file;
       }()},
  };
  for (const auto& place : kPlaces) {
    SCOPED_TRACE(place.where);
    const texts::PageSection page = texts::ReadPageSection(place.file, "t.txt");
    ASSERT_TRUE(page.present);
    EXPECT_TRUE(page.errors.empty()) << page.errors.front().text;
    EXPECT_EQ(page.title, "FIESTA 97: invitación");
    EXPECT_EQ(page.heading, "FIESTA 97");
    EXPECT_EQ(page.paragraphs, (std::vector<std::string>{"Del 1 al 3 de agosto, en la playa.",
                                                         "Traed <b>todo</b>."}));
    ASSERT_EQ(page.warnings.size(), 1u);
    EXPECT_NE(page.warnings[0].text.find("plain text, not HTML"), std::string::npos);
    // The show's texts as without the section, and a fault in them named at its own line.
    const texts::Checked checked = Read(place.file);
    EXPECT_TRUE(checked.ok()) << Join(checked.errors);
    EXPECT_EQ(checked.texts.makers, "ULMAR TEK");
    EXPECT_EQ(checked.texts.scroller_words, "UNA FIESTA DE PRUEBA");
    ASSERT_EQ(checked.warnings.size(), 1u);
    std::string broken = place.file;
    broken.replace(broken.find("HOLA"), 4, std::string(30, 'H'));
    const int line = 1 + static_cast<int>(std::count(broken.begin(),
                                                     broken.begin() + broken.find("HHHH"), '\n'));
    const texts::Checked bad = Read(broken);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.errors[0].rfind("t.txt:" + std::to_string(line) + ": ", 0), 0u) << bad.errors[0];
  }
  // Without the section: nothing of it, the file read as before.
  EXPECT_FALSE(texts::ReadPageSection(kShow, "t.txt").present);
  EXPECT_TRUE(Read(kShow).ok());
}

TEST(PageSection, BadSectionsAreRefusedWithTheLineAndWhatToDo) {
  const struct {
    std::string page;
    std::string message;  // the first error, after "t.txt:"
  } kCases[] = {
      {"[page]\n",
       "17: the [page] section needs the page's title on its first line and its "
       "heading on the second"},
      {"[page]\nTITLE\n\n", "18: the [page] section needs the page's title"},
      {"[page]\n\nHEADING\n", "18: the [page] section needs the page's title"},
      {"[page]\n" + std::string(121, 'T') + "\nH\n",
       "18: the page's title is 121 characters; at most 120 are taken"},
      {"[page]\nT\n" + std::string(81, 'H') + "\n",
       "19: the page's heading is 81 characters; at most 80 are taken"},
      {"[page]\nT\nH\n" + std::string(3000, 'a') + "\n\n" + std::string(1001, 'b') + "\n",
       "22: the page's about text reaches 4000 characters here (4001 in all)"},
      {"[page]\nT\tX\nH\n", "18: a tab at column 2 of the [page] section: write blanks instead"},
      {"[page]\nT\nH\nok \x01\n", "20: a control character at column 4"},
      {"[page]\nT\nH\n\xC3\x28\n", "20: not UTF-8 (at column 1)"},
      {"[page]\nT\nH\n[page]\nU\nI\n", "20: a second [page] section (the first starts at line 17)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.page);
    const texts::Checked checked = Read(kShow + c.page);
    ASSERT_FALSE(checked.ok());
    ASSERT_EQ(checked.errors.size(), 1u) << Join(checked.errors);
    EXPECT_EQ(checked.errors[0].rfind("t.txt:" + c.message, 0), 0u) << checked.errors[0];
  }
  // Page faults share the bounded list of the show's: a file of nothing but empty sections
  // gets thirty messages and a count, like any other file full of faults.
  std::string many;
  for (int i = 0; i < 500; ++i) many += "[page]\n";
  const texts::Checked flood = Read(kShow + many);
  ASSERT_EQ(flood.errors.size(), 31u);
  EXPECT_NE(flood.errors.back().find("and 470 more errors"), std::string::npos)
      << flood.errors.back();
  // At its limits every rule still takes the text.
  const std::string limits = "[page]\n" + std::string(120, 'T') + "\n" + std::string(80, 'H') +
                             "\n" + std::string(4000, 'a') + "\n";
  EXPECT_TRUE(Read(kShow + limits).ok()) << Join(Read(kShow + limits).errors);
}

}  // namespace
