/*
 * Turns a CLI11 parse error into a single line: the program's name, what was wrong, and where the
 * help is. UsageErrorLine finds the deepest command parsed; Explain then goes by the error's class
 * and searches that command's options for the one at fault. A branch that finds none falls
 * through, down to CLI11's own wording at the end. All of it reads the state the failed parse left
 * in the App, so it must run before that App is parsed again or cleared.
 */
#include "frontend/usage_error.h"

#include <CLI/CLI.hpp>
#include <cctype>

namespace frontend {
namespace {

// CLI11 keeps what it parsed after a refusal: the options' counts and the words it could not
// place tell what was wrong without reading its message.
const CLI::App& InnermostCommand(const CLI::App& app) {
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
  return *at;
}

// Climbs to the root first, so the program's name leads and each command follows its parent.
std::string CommandPath(const CLI::App& command) {
  const CLI::App* parent = command.get_parent();
  if (parent == nullptr) return command.get_name();
  return CommandPath(*parent) + " " + command.get_name();
}

// A positional argument as usage lines write it ("FILE"), an option by its long name.
std::string Shown(const CLI::Option& option) {
  std::string name = option.get_name();
  if (option.nonpositional()) return name;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// "FILE", "T": the last word of the type CLI11 shows ("FLOAT:SECONDS" gives SECONDS).
std::string ValueName(const CLI::Option& option) {
  const std::string type = option.get_type_name();
  // Without a colon rfind gives npos, and npos + 1 wraps to 0, so the whole type name is kept.
  return type.substr(type.rfind(':') + 1);
}

std::string WithValue(const CLI::Option& option) {
  // A flag takes no values (its maximum is 0) and a positional is its own value name, so neither
  // gets a second word.
  if (!option.nonpositional() || option.get_items_expected_max() == 0) return Shown(option);
  return Shown(option) + " " + ValueName(option);
}

// "karvonia-dat extract FILE DIR": the command with its positional arguments, [optional].
std::string Usage(const CLI::App& command) {
  std::string usage = CommandPath(command);
  for (const CLI::Option* option : command.get_options()) {
    if (option->nonpositional()) continue;
    usage += option->get_required() ? " " + Shown(*option) : " [" + Shown(*option) + "]";
  }
  return usage;
}

// Every command of the program, "build, inspect or play", not only those parsed.
std::string Commands(const CLI::App& app) {
  // The null filter asks for all subcommands; the call without an argument gives just the parsed
  // ones.
  const std::vector<const CLI::App*> subcommands = app.get_subcommands(nullptr);
  std::string list;
  for (size_t i = 0; i < subcommands.size(); ++i) {
    if (i > 0) list += i + 1 == subcommands.size() ? " or " : ", ";
    list += subcommands[i]->get_name();
  }
  return list;
}

// Finds the option whose name opens the message. The colon is part of the match, so "--out" is not
// taken for the subject of "--output: ...". Null when no option fits.
const CLI::Option* NamedOption(const CLI::App& command, const std::string& message) {
  for (const CLI::Option* option : command.get_options()) {
    const std::string name = option->get_name();
    if (!name.empty() && message.rfind(name + ":", 0) == 0) return option;
  }
  return nullptr;
}

std::string Explain(const CLI::App& app, const CLI::App& command, const CLI::ParseError& error) {
  const std::string message = error.what();
  // Empty for the program itself, whose name UsageErrorLine already puts in front.
  const std::string where = command.get_parent() == nullptr ? "" : command.get_name() + ": ";
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    // At the top of a program with commands, this error is told as a missing command. The unplaced
    // words separate three cases: nothing typed, an option typed first, or a word that is no
    // command.
    if (command.get_parent() == nullptr && !command.get_subcommands(nullptr).empty()) {
      const auto words = command.remaining();
      if (words.empty()) return "a command is needed: " + Commands(app);
      if (words.front().rfind('-', 0) == 0) {
        return "there is no option " + words.front() + " before the command: " + Commands(app);
      }
      return "'" + words.front() + "' is not a command: " + Commands(app);
    }
    for (const CLI::Option* option : command.get_options()) {
      // The first required option without a value is reported, in the order the command lists
      // them; further ones wait for the next try.
      if (option->get_required() && option->count() == 0) {
        if (!option->nonpositional())
          return where + Shown(*option) + " is missing: " + Usage(command);
        return where + option->get_name() + " is needed: " + WithValue(*option);
      }
    }
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    for (const CLI::Option* option : command.get_options()) {
      for (const CLI::Option* other : option->get_excludes()) {
        // Both counts are tested because an exclusion is declared whether or not the options were
        // given.
        if (option->count() > 0 && other->count() > 0) {
          return where + option->get_name() + " and " + other->get_name() +
                 " do not go together: give one of them";
        }
      }
    }
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    for (const CLI::Option* option : command.get_options()) {
      for (const CLI::Option* other : option->get_needs()) {
        if (option->count() > 0 && other->count() == 0) {
          return where + option->get_name() + " needs " + WithValue(*other) + " as well";
        }
      }
    }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const auto words = command.remaining();
    if (!words.empty()) {
      const std::string& word = words.front();
      // A lone "-" is treated as a plain word, not as an option.
      if (word.rfind('-', 0) == 0 && word.size() > 1) return where + "there is no option " + word;
      // Usage adds to the path for positionals alone, so equal strings mean that the command takes
      // none and the word cannot be one too many.
      if (Usage(command) == CommandPath(command)) {
        return where + "'" + word + "' is not an option: " + CommandPath(command) +
               " takes options only";
      }
      return where + "'" + word + "' is one argument too many: " + Usage(command);
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (const CLI::Option* option = NamedOption(command, message)) {
      // The same error class covers repeated options and missing values; the count tells them
      // apart. A count of 2 reads "twice", 3 reads "3 times".
      if (option->count() > 1) {
        const std::string times =
            option->count() == 2 ? "twice" : std::to_string(option->count()) + " times";
        return where + option->get_name() + " is given " + times + ": give it once";
      }
      return where + option->get_name() + " needs a value: " + WithValue(*option);
    }
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
    for (const CLI::Option* option : command.get_options()) {
      const bool flag = option->nonpositional() && option->get_items_expected_max() == 0;
      // The space before and the " = " after make the whole name match: "--loop" is not found in "
      // --loop-all = 3".
      if (flag && message.find(" " + option->get_name() + " = ") != std::string::npos) {
        return where + option->get_name() + " takes no value: give " + option->get_name() +
               " alone";
      }
    }
  }
  // The checks of the values word their own refusals ("--scale: Value 99 not in range 1 to 16").
  std::string line = message;
  // Cut at the first newline, since the result must stay one line.
  if (const size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return where + line;
}

}  // namespace

std::string UsageErrorLine(const CLI::App& app, const CLI::ParseError& error) {
  const CLI::App& command = InnermostCommand(app);
  // Points at the help of the command that failed, or at the program's when no command was parsed.
  const std::string help =
      command.get_parent() == nullptr ? "--help" : CommandPath(command) + " --help";
  return app.get_name() + ": " + Explain(app, command, error) + " (see " + help + ")";
}

}  // namespace frontend
