// A command line that CLI11 refused, told in one line with the program's own manners: what was
// wrong and what to type instead, then where the help is, "karvonia-dat: build: --adapt needs
// --module FILE as well (see karvonia-dat build --help)". The front-ends' option errors of their
// own are worded the same way.
#pragma once

#include <string>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace frontend {

// `app` is the whole command line that threw `error` (its subcommands as parsed so far).
std::string UsageErrorLine(const CLI::App& app, const CLI::ParseError& error);

}  // namespace frontend
