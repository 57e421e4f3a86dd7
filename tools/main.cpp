// karvonia-dat: makes the data file karvonia.dat from a module or our song and the picture
// block sources, and shows or extracts what a data file holds.
#include <CLI/CLI.hpp>
#include <iostream>

#include "commands.h"
#include "frontend/usage_error.h"
#include "installed_assets.h"
#include "media/output_file.h"
#include "media/terminal_text.h"
#include "media/text_font.h"
#include "media/unexpected_failure.h"
#include "module_play.h"

#ifndef KARVONIA_VERSION
#define KARVONIA_VERSION "unknown"
#endif

namespace {

// Binds every option to a local variable, parses once, then hands the filled variables to one
// command. Returns 2 for a command line that does not parse, 0 after --help or --version, and
// otherwise the command's own code.
int Run(int argc, char** argv) {
  // Messages quote the data they read (a module's tag, a song's line): no byte of it may reach
  // the terminal as a control.
  const host::TerminalSafeStream safe_out(std::cout), safe_err(std::cerr);
  CLI::App app{"karvonia-dat: builds, inspects and extracts karvonia.dat", "karvonia-dat"};
  // Exactly one subcommand has to be given, so the dispatch at the end can take extract for
  // granted once the other four are ruled out.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("karvonia-dat ") + KARVONIA_VERSION);
  app.footer(
      "Examples:\n"
      "  karvonia-dat build -o karvonia.dat            our song, font, artwork and palette\n"
      "  karvonia-dat build --module tune.mod          any four-channel module instead\n"
      "  karvonia-dat build --module tune.mod --adapt  ... rewritten to sound as in a tracker\n"
      "  karvonia-dat play tune.mod --wav tune.wav     hear it as the intro plays it\n"
      "  karvonia-dat inspect karvonia.dat\n"
      "  karvonia-dat extract karvonia.dat out/\n"
      "  karvonia-dat check-texts mytexts.txt          before karvonia --texts mytexts.txt");

  dat::BuildOptions build;
  // These defaults must be set before the options are added: capture_default_str copies the
  // variable's value into the help text at the moment it is called, not when the help is printed.
  const std::string assets = dat::DefaultAssetsFolder().string();
  build.font_path = assets + "/font.txt";
  build.art_path = assets + "/scroller.png";
  build.palette_path = assets + "/palette.txt";
  build.output_path = "karvonia.dat";
  bool fallback = false;
  CLI::App* build_cmd = app.add_subcommand("build", "make a data file");
  auto* module_opt =
      build_cmd->add_option("--module", build.module_path, "a four-channel .mod file to lay out")
          ->type_name("FILE");
  // song_path has no preset value, unlike the font, art and palette: it stays empty until after
  // the parse, so that a song the user gave can be told from the default, which only the help text
  // names here.
  auto* song_opt = build_cmd
                       ->add_option("--song", build.song_path,
                                    "our text song to compile (default " + assets + "/song.txt)")
                       ->type_name("FILE");
  auto* fallback_opt = build_cmd->add_flag("--fallback-module", fallback,
                                           "a few notes of our own instead of a song");
  // --adapt without --module is refused by the parser, so RunBuild is not asked to adapt a song or
  // the fallback notes.
  build_cmd
      ->add_flag("--adapt", build.adapt,
                 "rewrite the module so that the intro plays it as a tracker would")
      ->needs(module_opt);
  // Module, song and fallback rule each other out. Naming each pair once is enough, since CLI11
  // applies an exclusion in both directions.
  module_opt->excludes(song_opt)->excludes(fallback_opt);
  song_opt->excludes(fallback_opt);
  build_cmd->add_option("--font", build.font_path, "font source")
      ->type_name("FILE")
      ->capture_default_str();
  build_cmd->add_option("--art", build.art_path, "scroller artwork, 320x50 indexed PNG")
      ->type_name("FILE")
      ->capture_default_str();
  build_cmd->add_option("--palette", build.palette_path, "palette source")
      ->type_name("FILE")
      ->capture_default_str();
  build_cmd->add_option("-o,--output", build.output_path, "the data file to write")
      ->type_name("FILE")
      ->capture_default_str();

  std::string inspect_path = "karvonia.dat";
  CLI::App* inspect_cmd = app.add_subcommand("inspect", "show the layout as the program reads it");
  inspect_cmd->add_option("file", inspect_path, "data file")
      ->type_name("FILE")
      ->capture_default_str();

  std::string extract_path, extract_dir;
  CLI::App* extract_cmd =
      app.add_subcommand("extract", "write module.mod, font.png, picture.png, palette.png");
  extract_cmd->add_option("file", extract_path, "data file")->type_name("FILE")->required();
  extract_cmd->add_option("dir", extract_dir, "folder to write into")->type_name("DIR")->required();

  dat::PlayOptions play;
  CLI::App* play_cmd =
      app.add_subcommand("play", "render a module or a data file's module as the intro plays it");
  dat::AddPlayOptions(*play_cmd, play);
  dat::CheckTextsOptions check_texts;
  check_texts.built_in_font = kTextModeFont;
  CLI::App* check_texts_cmd = app.add_subcommand(
      "check-texts", "check a texts file as karvonia --texts does, and preview it");
  check_texts_cmd->add_option("file", check_texts.path, "texts file")
      ->type_name("FILE")
      ->required();
  auto* texts_font_opt =
      check_texts_cmd
          ->add_option("--font", check_texts.font_path,
                       "measure with this font source (default: the built-in font)")
          ->type_name("FILE");
  // Only one font can do the measuring, so --data and --font together are an error; with neither,
  // both paths stay empty and the built-in font set above is there to use.
  check_texts_cmd
      ->add_option("--data", check_texts.data_path, "measure with the font of this data file")
      ->type_name("FILE")
      ->excludes(texts_font_opt);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << frontend::UsageErrorLine(app, e) << "\n";
    return 2;
  }

  if (*build_cmd) {
    // The default song is filled in only when no source was named. With --fallback-module both
    // paths stay empty, and that is all RunBuild gets to see of the flag.
    if (build.module_path.empty() && build.song_path.empty() && !fallback)
      build.song_path = assets + "/song.txt";
    return dat::RunBuild(build, std::cout, std::cerr);
  }
  if (*inspect_cmd) return dat::RunInspect(inspect_path, std::cout, std::cerr);
  if (*play_cmd) return dat::RunPlay(play, std::cout, std::cerr);
  if (*check_texts_cmd) return dat::RunCheckTexts(check_texts, std::cout, std::cerr);
  return dat::RunExtract(extract_path, extract_dir, std::cout, std::cerr);
}

}  // namespace

// What no command expects (memory that runs out, a file system failing under a command) ends the
// tool with a one-line message and exit code 1 instead of an abort.
int main(int argc, char** argv) {
  const int code = host::RunReportingFailures("karvonia-dat", 1, [&] { return Run(argc, argv); });
  // Runs after Run has returned, when its two terminal-safe streams are already destroyed, so
  // standard output is finished only once they are done with it. The command's code goes through
  // here and the result is the exit code.
  return host::FinishStandardOutput("karvonia-dat", code);
}
