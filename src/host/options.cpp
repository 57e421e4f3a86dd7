/*
 * Turns the command line into an Options value, or into an exit code with text to print. CLI11
 * first sorts the arguments into plain strings and fields. Then each string goes through its own
 * parser, which gives back the value or writes a reason that becomes a one-line error naming the
 * option. Checks that involve two options come after the single values are known, and the options
 * are handed out only when everything has passed. The same unit words the mismatch between a
 * show's sound answers and the configured card, and formats machine times for display.
 */
#include "host/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "frontend/usage_error.h"
#include "host/contact_sheet.h"
#include "media/video_picture.h"

namespace host {

namespace {

// Callers may pass a null why when they only need the yes or no.
void Say(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

// The whole text must be the number: from_chars stops at the first character that does not fit, so
// comparing end with the text's end refuses "7x", and "0x220" in base 16. It skips no leading
// blanks and takes no plus sign. Use value only after true, since a number above max has already
// been stored when false comes back.
bool ParseWhole(std::string_view text, int base, uint64_t max, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

}  // namespace

// "560K" gives 560 * 1024 = 573440, and "79999" is taken as it is. Zero is accepted. A lone "K"
// leaves no digits and is refused as not being a size.
std::optional<uint32_t> ParseMemorySize(std::string_view text, std::string* why) {
  constexpr uint64_t kMaxBytes = 640 * 1024;
  uint64_t multiplier = 1;
  std::string_view digits = text;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
    multiplier = 1024;
    digits.remove_suffix(1);
  }
  uint64_t value = 0;
  // Checking the digits first means that a failure of ParseWhole below can only be a number too
  // big for 64 bits, so the "more than 640K" message is right for it.
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!all_digits) {
    Say(why, "'" + std::string(text) + "' is not a size in bytes like 79999 or 560K");
    return std::nullopt;
  }
  // Digits past what 64 bits hold are too many bytes as well.
  if (!ParseWhole(digits, 10, std::numeric_limits<uint64_t>::max(), value) ||
      value > kMaxBytes / multiplier) {
    Say(why, "'" + std::string(text) + "' is more than the 640K of conventional memory");
    return std::nullopt;
  }
  // The limit was divided by the multiplier rather than the value multiplied, so a huge number
  // before K could not wrap round: with K, at most 655360 / 1024 = 640 passes. The product
  // therefore fits in 32 bits.
  return static_cast<uint32_t>(value * multiplier);
}

// The tests run from the broadest cause to the narrowest, and the first that applies gives the
// message: no card, a line the driver does not serve, another port, another IRQ. Port digit 2
// means 200h + 16 * 2 = 220h.
std::optional<std::string> SoundAnswersMismatch(int port_digit, int irq,
                                                const std::optional<pc::SoundBlasterConfig>& card) {
  if (irq == 1) return std::nullopt;
  char answers[48];
  std::snprintf(answers, sizeof answers, "port %Xh, IRQ %d", 0x200 + 16 * port_digit, irq);
  const std::string said = std::string("the answers chose ") + answers;
  const std::string silent = ", so the show runs without sound";
  if (!card) return said + ", and the machine has no card (--sb none)" + silent;
  // This comes before the comparison with the card, so an answer of 9 is reported even when the
  // card is on IRQ 9; the answer that reaches such a card is 2.
  if (irq == 8 || irq == 9) {
    return said + ": the program's driver serves IRQ 2 to 7 only (a card on IRQ 9 is answered " +
           "2, the same line)" + silent;
  }
  char card_text[48];
  std::snprintf(card_text, sizeof card_text, "%Xh, IRQ %d (--sb %X,%d)", card->base_port, card->irq,
                card->base_port, card->irq);
  if (card->base_port != 0x200 + 16 * port_digit) {
    return said + ", and the card is at " + card_text + ": the program finds no card there" +
           silent;
  }
  // The exception goes one way only: answer 2 matches a card set to 9, while answer 9 was already
  // turned away above.
  const bool same_line = card->irq == irq || (irq == 2 && card->irq == 9);
  if (same_line) return std::nullopt;
  return said + ", and the card is at " + card_text +
         ": the program waits for its interrupts on another line" + silent;
}

// *card is written only on success, so a refused text leaves the caller's configuration as it was.
// The port is read as hex and the IRQ as decimal: "220,7" gives port 220h and IRQ 7.
bool ParseSoundBlaster(std::string_view text, std::optional<pc::SoundBlasterConfig>* card,
                       std::string* why) {
  if (text == "none") {
    card->reset();
    return true;
  }
  const size_t comma = text.find(',');
  uint64_t port = 0;
  uint64_t irq = 0;
  // The limits here are wider than a card's real ranges on purpose of the messages: IRQ 20 parses
  // and gets the IRQ message below, while 100 or more counts as malformed. A second comma also
  // fails, because "7,1" is not a whole number.
  if (comma == std::string_view::npos || !ParseWhole(text.substr(0, comma), 16, 0xFFFF, port) ||
      !ParseWhole(text.substr(comma + 1), 10, 99, irq)) {
    Say(why,
        "'" + std::string(text) + "' is not PORT,IRQ (hex port, decimal IRQ, e.g. 220,7) or none");
    return false;
  }
  if (port < 0x200 || port > 0x2F0 || port % 0x10 != 0) {
    Say(why, "port '" + std::string(text.substr(0, comma)) +
                 "' is not one of a card's ports (200 to 2F0 in steps of 10)");
    return false;
  }
  // IRQ 8 lies inside the 2 to 15 range tested next, so it needs a test of its own.
  if (irq == 8) {
    Say(why, "IRQ 8 is the real-time clock's, not free for a card (2 to 7, 9 to 15)");
    return false;
  }
  if (irq < 2 || irq > 15) {
    Say(why, "IRQ " + std::to_string(irq) + " is not free for a card (2 to 7, 9 to 15)");
    return false;
  }
  *card = pc::SoundBlasterConfig{static_cast<uint16_t>(port), static_cast<int>(irq)};
  return true;
}

std::optional<platform::TimeOfDay> ParseTimeOfDay(std::string_view text, std::string* why) {
  uint64_t h = 0, m = 0, s = 0;
  // The length test must stay first, as it is what makes reading text[2] and text[5] valid. Fields
  // have exactly two digits, so "9:05:00" is refused and "09:05:00" accepted.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':' ||
      !ParseWhole(text.substr(0, 2), 10, 23, h) || !ParseWhole(text.substr(3, 2), 10, 59, m) ||
      !ParseWhole(text.substr(6, 2), 10, 59, s)) {
    Say(why, "'" + std::string(text) + "' is not a time of day HH:MM:SS (00:00:00 to 23:59:59)");
    return std::nullopt;
  }
  return platform::TimeOfDay{static_cast<uint8_t>(h), static_cast<uint8_t>(m),
                             static_cast<uint8_t>(s), 0};
}

// Negative times show as zero, and anything below a millisecond is cut off, not rounded. 3723250
// ms gives "1:02:03.250"; under an hour the hours are dropped, so 62005 ms gives "1:02.005".
std::string FormatMachineTime(pc::Nanos t) {
  if (t < 0) t = 0;
  const int64_t ms = t / pc::kMillisecond;
  const int64_t hours = ms / 3'600'000;
  const int minutes = static_cast<int>(ms / 60'000 % 60);
  const int seconds = static_cast<int>(ms / 1000 % 60);
  const int millis = static_cast<int>(ms % 1000);
  char text[48];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(hours), minutes,
                  seconds, millis);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d.%03d", minutes, seconds, millis);
  }
  return text;
}

// Works in two stages: CLI11 reads the arguments, then the texts are converted and checked in a
// fixed order. The first problem ends the parse, so one error is reported at a time.
// result.options stays empty on every early return.
ParseResult ParseCommandLine(int argc, const char* const* argv) {
  CLI::App app{
      "karvonia: an invitation intro on a virtual DOS PC.\n"
      "Without options it opens a window with sound; --headless renders without one.",
      "karvonia"};
  app.get_formatter()->column_width(30);

  // The options are described here, once; --help shows these words. The README's option table
  // and the man page (karvonia.6) follow them, and a test checks that all three name the same
  // options.
  Options o;
  // These initial values are the defaults that take effect; default_str below only sets what
  // --help shows, so the two must be changed together. They pass through the same parsers as typed
  // values. The strings without an initial value mean the option was not given.
  std::string keys, max_time, sb = "220,7", memory = "560K", time, sheet_every = "2s";
  double vga_bus_mbps = 4.0;
  bool version = false;

  app.add_flag("--headless", o.headless,
               "No window and no audio device: the virtual clock, as fast as the host allows");
  app.add_option("--keys", keys,
                 "Scripted keyboard, e.g. \"s 2 7 @60s esc\": a key name types the key (released "
                 "100 ms later) at the script's time, keys at one time 5 ms apart; +5s moves that "
                 "time on, @60s sets it from the start; names: letters (a capital with Shift), "
                 "digits, esc, enter, space, f1-f12, up, down, left, right")
      ->type_name("SCRIPT")
      ->default_str("none");
  app.add_option("--max-time", max_time,
                 "End a headless run still going after this much machine time, exit code 124 "
                 "(times: 250ms, 90s, 10m, 1h)")
      ->type_name("T")
      ->default_str("30m");
  app.add_option("--sb", sb,
                 "The virtual Sound Blaster: PORT,IRQ (hex port, decimal IRQ 2-7 or 9-15; IRQ 2 "
                 "arrives as IRQ 9, as on an AT) or none")
      ->type_name("PORT,IRQ|none")
      ->default_str("220,7");
  app.add_option("--memory", memory,
                 "Free conventional memory for the heap, in bytes (79999) or K (560K)")
      ->type_name("N")
      ->default_str("560K");
  app.add_option("--time", time, "Time of day at the start, HH:MM:SS")
      ->type_name("HH:MM:SS")
      ->default_str("the host's; 12:00:00 headless");
  app.add_option("--dir", o.dir, "Host folder mounted as the DOS current directory")
      ->type_name("DIR")
      ->default_str("the current directory, else the one holding karvonia.dat");
  app.add_option("--texts", o.texts,
                 "The show's texts from FILE instead of the built-in ones (written like "
                 "assets/texts.txt), after the checks of karvonia-dat check-texts; a file that "
                 "fails them is refused")
      ->type_name("FILE")
      ->default_str("built in");
  app.add_option("--wav", o.wav,
                 "Write the card's output as played (8-bit mono WAV at the card's rate)")
      ->type_name("FILE")
      ->default_str("none");
  app.add_option("--wav-line", o.wav_line,
                 "Write the card's line output, as a speaker hears it (16-bit mono WAV at the "
                 "card's rate)")
      ->type_name("FILE")
      ->default_str("none");
  app.add_option("--frames", o.frames, "Write every frame as DIR/frame-000001.png ...")
      ->type_name("DIR")
      ->default_str("none");
  app.add_flag("--overwrite", o.overwrite,
               "Remove the frame-*.png files already in the --frames folder first");
  app.add_option("--video", o.video, "Encode frames and sound with ffmpeg (.mp4, .mkv, .webm)")
      ->type_name("FILE")
      ->default_str("none");
  // The option itself is kept because its count is needed later to tell a typed 2 from the default
  // 2.
  CLI::Option* video_scale =
      app.add_option("--video-scale", o.video_scale,
                     "The size of the --video: N times 320x200 (2, 4, 6 or 8), shown at 4:3")
          ->type_name("N")
          ->default_str("2");
  app.add_option("--contact-sheet", o.contact_sheet,
                 "Write one PNG of thumbnails with their machine times")
      ->type_name("FILE")
      ->default_str("none");
  app.add_option("--sheet-every", sheet_every,
                 "Machine time between the contact sheet's thumbnails; a sheet holds " +
                     std::to_string(kMostThumbnails) +
                     " at most, the first, and says which --sheet-every would cover the run")
      ->type_name("T")
      ->default_str("2s");
  app.add_option("--trace", o.trace, "Write a line per port access, interrupt and vector change")
      ->type_name("FILE")
      ->default_str("none");
  app.add_option("--vga-bus", vga_bus_mbps, "Display-memory bandwidth in MB/s; 0: unlimited")
      ->type_name("MBPS")
      ->default_str("4");
  // This range is enforced inside app.parse, unlike the values checked by hand further down, so
  // --scale 17 arrives as a CLI::ParseError.
  app.add_option("--scale", o.scale, "Window size: N times 320x240 (1 to 16)")
      ->type_name("N")
      ->default_str("3")
      ->check(CLI::Range(1, 16).description(""));
  app.add_flag("--fullscreen", o.fullscreen, "Start in full screen (F11 toggles it)");
  app.add_flag("-v,--verbose", o.verbose,
               "Print figures at the end: machine time, frames, sound bytes; in a window the audio "
               "underruns, queue depth and latency, and the sound and display libraries' own "
               "messages");
  app.add_flag("--strict", o.strict,
               "Report each use of the virtual hardware that the real parts would punish (a "
               "byte written to the busy DSP, a reset pulse too short, block-mode DMA, a DMA "
               "flip-flop never cleared) as a line on standard error and in the trace, and exit "
               "with code 3 at the end of a run that had any");
  app.add_flag("--version", version, "Print the version and exit");

  ParseResult result;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to come first, or --help would end
    // as a usage error with code 2. Here exit_code keeps its 0.
    result.out = app.help();
    return result;
  } catch (const CLI::ParseError& e) {
    result.exit_code = 2;
    result.error = frontend::UsageErrorLine(app, e);
    return result;
  }
  // Tested before the values are converted, so --version still answers when, say, --memory holds a
  // bad size.
  if (version) {
    result.out = "karvonia " KARVONIA_VERSION "\n";
    return result;
  }

  // Fills the shared result and returns a copy of it, so that each check can refuse in one
  // statement.
  auto fail = [&result](const std::string& option, const std::string& why) {
    result.exit_code = 2;
    result.error = "karvonia: " + option + ": " + why;
    return result;
  };
  std::string why;
  if (!keys.empty()) {
    auto parsed = frontend::ParseKeyScript(keys, &why);
    if (!parsed) return fail("--keys", why);
    o.keys = std::move(*parsed);
    o.keys_text = keys;
  }
  // Without the option o.max_time stays unset rather than becoming 30 minutes, because the limit
  // depends on whether the run is headless. Zero is refused separately, since ParseDuration's
  // result can be 0.
  if (!max_time.empty()) {
    o.max_time = frontend::ParseDuration(max_time, &why);
    if (!o.max_time) return fail("--max-time", why);
    if (*o.max_time == 0) return fail("--max-time", "must be more than 0");
  }
  if (!ParseSoundBlaster(sb, &o.sound_blaster, &why)) return fail("--sb", why);
  auto bytes = ParseMemorySize(memory, &why);
  if (!bytes) return fail("--memory", why);
  o.memory_bytes = *bytes;
  if (!time.empty()) {
    o.start_time = ParseTimeOfDay(time, &why);
    if (!o.start_time) return fail("--time", why);
  }
  // Parsed even when no contact sheet is asked for, so a bad interval is always an error.
  auto every = frontend::ParseDuration(sheet_every, &why);
  if (!every) return fail("--sheet-every", why);
  if (*every == 0) return fail("--sheet-every", "must be more than 0");
  o.sheet_every = *every;
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too. The upper bound keeps the product below at 1e11, well within 64 bits.
  if (!(vga_bus_mbps >= 0.0 && vga_bus_mbps <= 100000.0)) {
    return fail("--vga-bus", "must be from 0 (unlimited) to 100000 MB/s");
  }
  // 4.0 MB/s becomes 4000000 bytes a second. The headless check looks at this rounded number, so a
  // tiny rate such as 0.0000001, which rounds to 0, is treated as unlimited as well.
  o.vga_bus_bytes_per_second = static_cast<uint64_t>(std::llround(vga_bus_mbps * 1e6));
  // On the virtual clock display moves are what time a picture's loop: with no cost, a loop of
  // them never reaches the next moment of machine time, and the run never ends.
  if (o.headless && o.vga_bus_bytes_per_second == 0) {
    return fail("--vga-bus",
                "0 (unlimited) needs the window's real-time clock; headless, give "
                "a rate such as 4");
  }
  // The default scale is always present in o.video_scale, so only the option's count shows that
  // the user asked for one.
  if (video_scale->count() > 0 && !o.video) {
    return fail("--video-scale", "needs --video FILE, the video it sizes");
  }
  if (!ValidVideoScale(o.video_scale)) {
    return fail("--video-scale", "must be 2, 4, 6 or 8 (640x400, 1280x800, 1920x1200, 2560x1600)");
  }
  if (o.video) {
    // The comparison is case-sensitive: "show.MP4" is refused. The .gif test stands before the
    // general one so that it can give its own reason.
    const std::string ext = o.video->extension().string();
    if (ext == ".gif") {
      // Measured: at the 50 frames a second a gif can time exactly, the scroller alone makes
      // ten seconds of the show more than 2 MB even at 320x200, too much for a web page.
      return fail("--video",
                  "a .gif is not made (at 50 frames a second ten seconds of the "
                  "show pass 2 MB); for a web page make a .webm or an .mp4");
    }
    if (ext != ".mp4" && ext != ".mkv" && ext != ".webm") {
      return fail("--video", "'" + o.video->string() + "' must end in .mp4, .mkv or .webm");
    }
  }
  // Reached only when every check has passed, so a caller that finds options set can use them
  // without checking again.
  result.options = std::move(o);
  return result;
}

}  // namespace host
