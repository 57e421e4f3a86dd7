/*
 * Checks how command-line text becomes the host's settings or a refusal that says what is wrong.
 * Some tests call the parser of a single value directly; others send a whole command line through
 * Parse and look at the options, the exit code and the text that come back. Most are tables whose
 * loops print the failing input. Expected messages are mostly matched as parts of the text, so
 * wording around them may change, but the quoted parts may not. No test leaves state for another.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/scan_codes.h"

namespace host {
namespace {

using pc::kMillisecond;
using pc::kSecond;

// Builds an argv as main would get it, with the program's name first. The name goes in before the
// pointers are taken, because inserting can move the strings and leave earlier c_str() pointers
// dangling. No null pointer closes the array, so the parser has to go by the count. The strings
// die on return, so a ParseResult must not point into them.
ParseResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "karvonia");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// What a refused time or size is told: the fault it has, not another.
TEST(OptionsTest, RefusedTimesAndSizesNameWhatIsWrong) {
  // The two parsers return different optional types. These lambdas reduce both to a bool, and as
  // they capture nothing they convert to the plain function pointer that the table stores.
  auto time = [](const char* text, std::string* why) {
    return !!frontend::ParseDuration(text, why);
  };
  auto size = [](const char* text, std::string* why) { return !!ParseMemorySize(text, why); };
  // The large sizes guard against wrapping: 4294967296 is 2^32, which is 0 in 32 bits, and
  // 18014398509481984K is 2^54 times 1024, or 2^64, which is 0 in 64 bits. Either would pass as a
  // small size if the limit were checked after the overflow.
  const struct {
    bool (*parse)(const char*, std::string*);
    const char* text;
    const char* said;
  } cases[] = {
      {time, "60", "'60' needs a unit: ms, s, m or h"},
      {time, "1.5s", "'1.5s' has a fraction, and times are whole numbers"},
      {time, "2,5m", "'2,5m' has a fraction"},
      {time, "1e9h", "'1e9h' is not a time like 250ms, 90s, 10m or 1h: 'e' is not a unit"},
      {time, "5x", "'x' is not a unit"},
      {time, "abc", "'abc' is not a time like 250ms"},
      {time, "1001h", "'1001h' is too long"},
      {size, "4294967296", "'4294967296' is more than the 640K of conventional memory"},
      {size, "99999999999999999999999", "is more than the 640K"},
      {size, "18014398509481984K", "is more than the 640K"},
      {size, "641K", "is more than the 640K"},
      {size, "12KB", "'12KB' is not a size in bytes like 79999 or 560K"},
      {size, "0x100", "is not a size in bytes"},
      {size, "-1", "is not a size in bytes"},
      {size, "", "is not a size in bytes"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(c.parse(c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.said), std::string::npos) << c.text << ": " << why;
  }
}

// The limit is inclusive: 640K is 655360 bytes and passes, while 655361 does not. Zero is a valid
// size, so a refusal has to be an empty optional and not 0. The calls here leave out the pointer
// for the reason, which is optional.
TEST(MemorySizeTest, BytesAndKilobytes) {
  const struct {
    const char* text;
    std::optional<uint32_t> expected;
  } cases[] = {
      {"79999", 79999},       {"560K", 560 * 1024},
      {"560k", 560 * 1024},   {"0", 0},
      {"640K", 655360},       {"655361", std::nullopt},
      {"641K", std::nullopt}, {"K", std::nullopt},
      {"12KB", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt},     {"99999999999K", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMemorySize(c.text), c.expected) << c.text;
}

// Answers against the card: nothing when they name it (IRQ 2 for a card on 2 or 9), else what
// makes the show silent.
TEST(SoundBlasterTest, AnswersThatMissTheCardSayWhy) {
  const pc::SoundBlasterConfig card{0x220, 7};
  const struct {
    int digit, irq;
    std::optional<pc::SoundBlasterConfig> card;
    const char* said;  // nullptr: they match
  } cases[] = {
      {2, 7, card, nullptr},
      {2, 2, pc::SoundBlasterConfig{0x220, 9}, nullptr},
      {2, 2, pc::SoundBlasterConfig{0x220, 2}, nullptr},
      {2, 1, card, nullptr},  // told by the host's own line about IRQ 1
      {4, 7, card,
       "port 240h, IRQ 7, and the card is at 220h, IRQ 7 (--sb 220,7): the program "
       "finds no card there"},
      {2, 5, card, "the program waits for its interrupts on another line"},
      {2, 9, pc::SoundBlasterConfig{0x220, 9}, "serves IRQ 2 to 7 only"},
      {2, 7, std::nullopt, "the machine has no card (--sb none)"},
      {2, 3, pc::SoundBlasterConfig{0x220, 11}, "waits for its interrupts on another line"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> why = SoundAnswersMismatch(c.digit, c.irq, c.card);
    SCOPED_TRACE(std::to_string(c.digit) + " " + std::to_string(c.irq));
    if (c.said == nullptr) {
      // The message after << is evaluated only when the check fails, which is when why holds a
      // value, so dereferencing it here is sound.
      EXPECT_FALSE(why) << *why;
    } else {
      // ASSERT, not EXPECT: the lines below dereference why.
      ASSERT_TRUE(why);
      EXPECT_NE(why->find(c.said), std::string::npos) << *why;
      EXPECT_NE(why->find("so the show runs without sound"), std::string::npos) << *why;
    }
  }
}

TEST(SoundBlasterTest, PortIrqOrNone) {
  // Starts with a card in place, so the test shows that "none" clears it. The return value says
  // whether the text was understood; the optional says whether there is a card.
  std::optional<pc::SoundBlasterConfig> card = pc::SoundBlasterConfig{};
  ASSERT_TRUE(ParseSoundBlaster("none", &card));
  EXPECT_FALSE(card);

  const struct {
    const char* text;
    bool ok;
    uint16_t port;
    int irq;
  } cases[] = {
      {"220,7", true, 0x220, 7},
      {"240,5", true, 0x240, 5},
      {"2a0,2", true, 0x2A0, 2},
      {"220,1", false, 0, 0},
      {"220,8", false, 0, 0},
      {"221,7", false, 0, 0},
      {"300,7", false, 0, 0},
      {"220", false, 0, 0},
      {"220,", false, 0, 0},
      {"zz,7", false, 0, 0},
      {"220,7,1", false, 0, 0},
      {"0x220,7", false, 0, 0},
      // The second controller's lines, all but the clock's.
      {"220,9", true, 0x220, 9},
      {"220,10", true, 0x220, 10},
      {"220,15", true, 0x220, 15},
      {"220,16", false, 0, 0},
      {"220,0", false, 0, 0},
  };
  for (const auto& c : cases) {
    // A fresh optional for each row, so that a card from the row before cannot satisfy the checks.
    std::optional<pc::SoundBlasterConfig> sb;
    ASSERT_EQ(ParseSoundBlaster(c.text, &sb), c.ok) << c.text;
    if (!c.ok) continue;
    ASSERT_TRUE(sb);
    EXPECT_EQ(sb->base_port, c.port) << c.text;
    EXPECT_EQ(sb->irq, c.irq) << c.text;
  }
}

TEST(TimeOfDayTest, TwentyFourHourClock) {
  auto t = ParseTimeOfDay("23:59:58");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->hour, 23);
  EXPECT_EQ(t->minute, 59);
  EXPECT_EQ(t->second, 58);
  // Each text breaks one rule: a field past its range (24, 60, 60), an hour of one digit, missing
  // seconds, the wrong separator, or letters.
  for (const char* bad :
       {"24:00:00", "12:60:00", "12:00:60", "1:00:00", "12:00", "12-00-00", "aa:bb:cc"}) {
    EXPECT_FALSE(ParseTimeOfDay(bad)) << bad;
  }
}

TEST(ScanCodeTest, LettersAndDigitsFollowTheKeyboardRows) {
  // Codes run along a row of keys, not the alphabet: q to p are ten neighbours, 0x10 to 0x19, and
  // s is one after a, 0x1F. Capital S gives the same code as the small letter would by that order.
  // 0 comes after 9, as on the keyboard, so it is 0x0B and not 0x01.
  const struct {
    char c;
    uint8_t code;
  } cases[] = {{'q', 0x10}, {'p', 0x19}, {'a', 0x1E}, {'l', 0x26}, {'z', 0x2C},
               {'m', 0x32}, {'S', 0x1F}, {'1', 0x02}, {'9', 0x0A}, {'0', 0x0B}};
  for (const auto& c : cases) EXPECT_EQ(ScanCodeForChar(c.c), c.code) << c.c;
  EXPECT_FALSE(ScanCodeForChar('-'));
  EXPECT_FALSE(ScanCodeForChar(' '));
}

// The help test looks for some of these defaults as text (220,7, 560K and 2s), so a changed
// default has to be changed in both tests.
TEST(CommandLineTest, DefaultsWithoutOptions) {
  auto r = Parse({});
  ASSERT_TRUE(r.options);
  const Options& o = *r.options;
  EXPECT_FALSE(o.headless);
  EXPECT_FALSE(o.max_time);
  ASSERT_TRUE(o.sound_blaster);
  EXPECT_EQ(o.sound_blaster->base_port, 0x220);
  EXPECT_EQ(o.sound_blaster->irq, 7);
  EXPECT_EQ(o.memory_bytes, 560u * 1024);
  EXPECT_EQ(o.sheet_every, 2 * kSecond);
  EXPECT_EQ(o.vga_bus_bytes_per_second, 4'000'000u);
  EXPECT_EQ(o.scale, 3);
  EXPECT_EQ(o.video_scale, 2);
}

TEST(CommandLineTest, EveryOptionReachesItsField) {
  auto r = Parse(
      {"--headless", "--keys",        "s +1s esc", "--max-time",      "90s",      "--sb",
       "240,5",      "--memory",      "79999",     "--time",          "08:30:00", "--dir",
       "d",          "--wav",         "a.wav",     "--frames",        "f",        "--video",
       "v.mkv",      "--video-scale", "4",         "--contact-sheet", "c.png",    "--sheet-every",
       "500ms",      "--trace",       "t.txt",     "--vga-bus",       "0.5",      "--scale",
       "2",          "--fullscreen",  "--verbose"});
  ASSERT_TRUE(r.options) << r.error;
  const Options& o = *r.options;
  EXPECT_TRUE(o.headless);
  // Three words give four entries, so the list does not match the words one for one.
  EXPECT_EQ(o.keys.size(), 4u);
  // Comparing an optional with a plain value fails when the optional is empty, so this also proves
  // that the option was stored.
  EXPECT_EQ(o.max_time, 90 * kSecond);
  EXPECT_EQ(o.sound_blaster->base_port, 0x240);
  EXPECT_EQ(o.memory_bytes, 79999u);
  ASSERT_TRUE(o.start_time);
  EXPECT_EQ(o.start_time->hour, 8);
  EXPECT_EQ(o.dir, std::filesystem::path("d"));
  EXPECT_EQ(o.wav, std::filesystem::path("a.wav"));
  EXPECT_EQ(o.frames, std::filesystem::path("f"));
  EXPECT_EQ(o.video, std::filesystem::path("v.mkv"));
  EXPECT_EQ(o.video_scale, 4);
  EXPECT_EQ(o.contact_sheet, std::filesystem::path("c.png"));
  EXPECT_EQ(o.sheet_every, 500 * kMillisecond);
  EXPECT_EQ(o.trace, std::filesystem::path("t.txt"));
  // The option counts millions of bytes per second: 0.5 becomes 500,000, and the default of
  // 4,000,000 would be written as 4.
  EXPECT_EQ(o.vga_bus_bytes_per_second, 500'000u);
  EXPECT_EQ(o.scale, 2);
  EXPECT_TRUE(o.fullscreen);
  EXPECT_TRUE(o.verbose);

  auto outputs = Parse({"--wav-line", "line.wav", "--frames", "f", "--overwrite"});
  ASSERT_TRUE(outputs.options);
  EXPECT_EQ(outputs.options->wav_line, std::filesystem::path("line.wav"));
  EXPECT_TRUE(outputs.options->overwrite);
  // Naming an output does not turn overwriting on; only its own option does.
  EXPECT_FALSE(Parse({"--frames", "f"}).options->overwrite);

  // "none" and 0 are accepted values, not errors: options are present, with no card and a bus rate
  // of 0. That rate is accepted here because --headless is absent; the next test has the two
  // together refused.
  auto none = Parse({"--sb", "none", "--vga-bus", "0"});
  ASSERT_TRUE(none.options);
  EXPECT_FALSE(none.options->sound_blaster);
  EXPECT_EQ(none.options->vga_bus_bytes_per_second, 0u);
}

TEST(CommandLineTest, BadOptionsAndValuesAreUsageErrorsNamingThem) {
  // named is a part of the message, usually the option at fault; for show.gif it is an extension
  // that the message has to offer. In the last row each --max-time value is good by itself, and
  // the count of 3 shows that repeats are counted over the whole command line, even with another
  // option between them.
  const struct {
    std::vector<std::string> args;
    const char* named;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--max-time", "60"}, "--max-time"},
      {{"--max-time", "0s"}, "--max-time"},
      {{"--memory", "1M"}, "--memory"},
      {{"--sb", "220"}, "--sb"},
      {{"--time", "25:00:00"}, "--time"},
      {{"--keys", "s f13"}, "--keys"},
      {{"--sheet-every", "0ms"}, "--sheet-every"},
      {{"--vga-bus", "-1"}, "--vga-bus"},
      {{"--vga-bus", "fast"}, "--vga-bus"},
      // Headless, an unlimited bus would let the picture's loops cost no machine time at all.
      {{"--headless", "--vga-bus", "0"}, "--vga-bus"},
      {{"--video", "show.gif"}, ".webm"},
      {{"--scale", "0"}, "--scale"},
      {{"--video", "out.avi"}, "--video"},
      // Odd scales would give the text screen's rows unequal heights; a scale without a video
      // is a mistake.
      {{"--video", "v.mp4", "--video-scale", "3"}, "--video-scale"},
      {{"--video", "v.mp4", "--video-scale", "0"}, "--video-scale"},
      {{"--video", "v.mp4", "--video-scale", "10"}, "--video-scale"},
      {{"--video", "v.mp4", "--video-scale", "big"}, "--video-scale"},
      {{"--video-scale", "4"}, "--video-scale: needs --video FILE"},
      {{"--wav"}, "--wav needs a value: --wav FILE"},
      {{"stray"}, "'stray' is not an option: karvonia takes options only"},
      {{"--keys", "s", "--keys", "n"}, "--keys is given twice: give it once"},
      {{"--headless=often"}, "--headless takes no value: give --headless alone"},
      {{"--max-time", "1m", "--headless", "--max-time", "2m", "--max-time", "3m"},
       "--max-time is given 3 times"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.args);
    EXPECT_FALSE(r.options) << c.named;
    EXPECT_EQ(r.exit_code, 2) << c.named;
    EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    // rfind from position 0 can match only at the very start, so this requires the message to
    // begin with the program's name.
    EXPECT_EQ(r.error.rfind("karvonia: ", 0), 0u) << r.error;
  }
}

// Both requests succeed with exit code 0, and help returns no options. Empty options therefore do
// not mean an error by themselves: the exit code tells help (0) from a usage error (2), and the
// text is in out, not in error.
TEST(CommandLineTest, HelpListsEveryOptionWithItsDefaultAndVersionPrintsIt) {
  auto help = Parse({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_FALSE(help.options);
  for (const char* text :
       {"--headless",    "--keys",    "--max-time", "30m",        "--sb",
        "220,7",         "--memory",  "560K",       "--time",     "12:00:00",
        "--dir",         "--wav",     "--frames",   "--video",    "--contact-sheet",
        "--sheet-every", "2s",        "--trace",    "--vga-bus",  "--scale",
        "--fullscreen",  "--verbose", "--version",  "--wav-line", "--overwrite",
        "--video-scale"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  auto version = Parse({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // KARVONIA_VERSION has to be a string literal, because the compiler joins it to its neighbours.
  // The match is exact, with one newline at the end.
  EXPECT_EQ(version.out, "karvonia " KARVONIA_VERSION "\n");
}

// What is left below a millisecond is cut off, not rounded: the extra 999 still gives .003. Hours
// appear only once they are reached, and minutes then take two digits: 3661 s is 3600 + 60 + 1, or
// 1:01:01.000.
TEST(MachineTimeTest, MinutesSecondsMillis) {
  EXPECT_EQ(FormatMachineTime(0), "0:00.000");
  EXPECT_EQ(FormatMachineTime(2 * kSecond + 3 * kMillisecond + 999), "0:02.003");
  EXPECT_EQ(FormatMachineTime(61 * kSecond), "1:01.000");
  EXPECT_EQ(FormatMachineTime(3661 * kSecond), "1:01:01.000");
}

}  // namespace
}  // namespace host
