// The options are described in one place, the command line's definitions, and shown by
// --help; the README's option table and the man page must name the same ones, so that an
// option added, renamed or removed in one place and forgotten in another fails here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "e2e/host_runner.h"

namespace host_test {
namespace {

// Every long option named in text, as "--name".
std::set<std::string> LongOptions(const std::string& text) {
  static const std::regex kOption("--[a-z][a-z0-9]*(-[a-z0-9]+)*");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kOption);
       it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

// The options --help lists: the first word of each of its option lines.
std::set<std::string> HelpOptions(const std::string& help) {
  std::istringstream in(help);
  std::string line, names;
  while (std::getline(in, line)) {
    if (line.rfind("  -", 0) != 0) continue;
    names += line.substr(0, line.find_first_of(" =", 2)) + "\n";
  }
  return LongOptions(names);
}

// The options the README's table names in its first column.
std::set<std::string> ReadmeOptions(const std::string& readme) {
  std::istringstream in(readme);
  std::string line, names;
  bool in_table = false;
  while (std::getline(in, line)) {
    if (line.rfind("| Option |", 0) == 0) {
      in_table = true;
    } else if (in_table && line.rfind("|", 0) != 0) {
      break;
    } else if (in_table) {
      names += line.substr(0, line.find('|', 1)) + "\n";
    }
  }
  return LongOptions(names);
}

// The options the man page's OPTIONS section names in its macro lines (.B, .BI, .BR), with the
// page's escaped hyphens undone.
std::set<std::string> ManOptions(const std::string& page) {
  std::istringstream in(page);
  std::string line, names;
  bool in_options = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) {
      in_options = line == ".SH OPTIONS";
    } else if (in_options && line.rfind(".B", 0) == 0) {
      names += std::regex_replace(line, std::regex(R"(\\-)"), "-") + "\n";
    }
  }
  return LongOptions(names);
}

std::string Joined(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

TEST(OptionDocsTest, HelpReadmeAndManPageNameTheSameOptions) {
  const RunResult help = RunKarvonia({"--help"}, {}, std::filesystem::current_path());
  ASSERT_EQ(help.exit_code, 0) << help.err;
  const std::set<std::string> from_help = HelpOptions(help.out);
  ASSERT_TRUE(from_help.count("--headless") && from_help.count("--help")) << help.out;
  const std::filesystem::path source(KARVONIA_SOURCE_DIR);
  const std::set<std::string> from_readme = ReadmeOptions(ReadText(source / "README.md"));
  const std::set<std::string> from_man = ManOptions(ReadText(source / "src/host/karvonia.6"));
  EXPECT_EQ(from_readme, from_help)
      << "README: " << Joined(from_readme) << "\n--help: " << Joined(from_help);
  EXPECT_EQ(from_man, from_help) << "man page: " << Joined(from_man)
                                 << "\n--help: " << Joined(from_help);
}

}  // namespace
}  // namespace host_test
