/*
 * Checks how a key script becomes timed keyboard bytes. Durations are tested on their own, then
 * whole scripts are parsed and compared event by event with the expected press and release codes,
 * while bad scripts must be refused with a reason. An answer string takes one step more: it is
 * first turned into a script, which then goes through the same parser. The last test schedules a
 * parsed script on a test machine and lets a program there read the characters back.
 */
#include "frontend/key_script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/scan_codes.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace frontend {
namespace {

using host::ScanCodeForChar;
using pc::kMillisecond;
using pc::kSecond;

// Joined parts add up, so "1m30s" is 60 s + 30 s = 90 s. Zero is a valid time, and 1000h is still
// accepted where 1001h is refused below.
TEST(DurationTest, AcceptsUnitsAndJoinedParts) {
  const struct {
    const char* text;
    pc::Nanos expected;
  } cases[] = {
      {"250ms", 250 * kMillisecond},    {"90s", 90 * kSecond},
      {"10m", 600 * kSecond},           {"1h", 3600 * kSecond},
      {"1m30s", 90 * kSecond},          {"0s", 0},
      {"2s500ms", 2500 * kMillisecond}, {"1000h", 1000LL * 3600 * kSecond},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDuration(c.text), c.expected) << c.text;
  }
}

// A number needs a unit and a unit needs a number; signs, fractions, inner spaces and trailing
// letters are refused. The twenty-digit case is too large for 64 bits, so it must be caught and
// not wrap round to a small time.
TEST(DurationTest, RefusesWhatIsNotATime) {
  for (const char* text :
       {"", "60", "s", "5x", "-5s", "1.5s", "5 s", "1001h", "99999999999999999999s", "5sm"}) {
    std::string why;
    EXPECT_FALSE(ParseDuration(text, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

// A + time moves the script's clock on and an @ time sets it, even backwards: after "@60s +1s @2s"
// the space goes down at 2 s, not at 61 s or 63 s. The first key after a time falls exactly on it,
// and the stagger counts from there again.
TEST(KeyScriptTest, KeysAtTheScriptTime) {
  const uint8_t s = *ScanCodeForChar('s');
  // A release is the press code with bit 7 set: 0x03 comes up as 0x83, Shift's 0x2A as 0xAA.
  const uint8_t two = 0x03;
  const pc::Nanos hold = kKeyHoldTime;
  // The tables put a key's release before the next key's press, which is time order only while the
  // hold is no longer than the stagger.
  const pc::Nanos next = kKeyStagger;
  const uint8_t shift = 0x2A, shift_up = 0xAA;
  const struct {
    const char* script;
    std::vector<ScriptedKey> expected;
  } cases[] = {
      {"", {}},
      {"s", {{0, s}, {hold, uint8_t(s | 0x80)}}},
      // Keys named at one time are typed one after another.
      {"s 2", {{0, s}, {hold, uint8_t(s | 0x80)}, {next, two}, {next + hold, uint8_t(two | 0x80)}}},
      {"+5s esc", {{5 * kSecond, 0x01}, {5 * kSecond + hold, 0x81}}},
      {"+1s +250ms enter", {{1250 * kMillisecond, 0x1C}, {1250 * kMillisecond + hold, 0x9C}}},
      {"@60s +1s @2s space", {{2 * kSecond, 0x39}, {2 * kSecond + hold, 0xB9}}},
      // A capital's Shift is up again before the next key goes down.
      {"S", {{0, shift}, {0, s}, {0, shift_up}, {hold, uint8_t(s | 0x80)}}},
      {"S 2 @1s S",
       {{0, shift},
        {0, s},
        {0, shift_up},
        {hold, uint8_t(s | 0x80)},
        {next, two},
        {next + hold, uint8_t(two | 0x80)},
        {kSecond, shift},
        {kSecond, s},
        {kSecond, shift_up},
        {kSecond + hold, uint8_t(s | 0x80)}}},
      {"  ESC\t0 ", {{0, 0x01}, {hold, 0x81}, {next, 0x0B}, {next + hold, 0x8B}}},
      // Function keys send their plain codes; the arrows of the extended block come after E0h.
      {"f1 F10 f11 f12",
       {{0, 0x3B},
        {hold, 0xBB},
        {next, 0x44},
        {next + hold, 0xC4},
        {2 * next, 0x57},
        {2 * next + hold, 0xD7},
        {3 * next, 0x58},
        {3 * next + hold, 0xD8}}},
      {"up Down left right",
       {{0, 0xE0},
        {0, 0x48},
        {hold, 0xE0},
        {hold, 0xC8},
        {next, 0xE0},
        {next, 0x50},
        {next + hold, 0xE0},
        {next + hold, 0xD0},
        {2 * next, 0xE0},
        {2 * next, 0x4B},
        {2 * next + hold, 0xE0},
        {2 * next + hold, 0xCB},
        {3 * next, 0xE0},
        {3 * next, 0x4D},
        {3 * next + hold, 0xE0},
        {3 * next + hold, 0xCD}}},
  };
  for (const auto& c : cases) {
    auto keys = ParseKeyScript(c.script);
    ASSERT_TRUE(keys) << c.script;
    EXPECT_EQ(*keys, c.expected) << c.script;
  }
}

// Function keys run from f1 to f12 without leading zeros. One bad word refuses the whole script,
// even after a good key as in "s +5q".
TEST(KeyScriptTest, RefusesUnknownNamesAndBadTimes) {
  for (const char* script : {"xyz", "f0", "f13", "f01", "upp", "+5", "@", "+-1s", "!", "s +5q"}) {
    std::string why;
    EXPECT_FALSE(ParseKeyScript(script, &why)) << script;
    // The reason must contain a quote mark, not merely be non-empty.
    EXPECT_NE(why.find('\''), std::string::npos) << script << ": " << why;
  }
}

// The web page types its ?sound= answer through the script: each character that has a key, a
// step apart, a capital with Shift; the rest left out.
TEST(KeyScriptTest, AnAnswerIsTypedAKeyAStep) {
  // For "s27" the presses fall at 200, 450 and 700 ms. Characters left out use up no step: in "S-
  // 2" the 2 still comes at 450 ms, right after the S.
  const pc::Nanos first = 200 * kMillisecond, step = 250 * kMillisecond;
  const uint8_t s = *ScanCodeForChar('s'), two = 0x03, seven = 0x08;
  const pc::Nanos hold = kKeyHoldTime;
  const struct {
    const char* answer;
    std::vector<ScriptedKey> expected;
  } cases[] = {
      {"", {}},
      {"s27",
       {{first, s},
        {first + hold, uint8_t(s | 0x80)},
        {first + step, two},
        {first + step + hold, uint8_t(two | 0x80)},
        {first + 2 * step, seven},
        {first + 2 * step + hold, uint8_t(seven | 0x80)}}},
      {"S- 2",
       {{first, 0x2A},
        {first, s},
        {first, 0xAA},
        {first + hold, uint8_t(s | 0x80)},
        {first + step, two},
        {first + step + hold, uint8_t(two | 0x80)}}},
  };
  for (const auto& c : cases) {
    const std::string script = KeyScriptForAnswer(c.answer, first, step);
    auto keys = ParseKeyScript(script);
    ASSERT_TRUE(keys) << c.answer << ": " << script;
    EXPECT_EQ(*keys, c.expected) << c.answer << ": " << script;
  }
}

// The scheduled keys reach the program as characters, in order, at their times.
TEST(KeyScriptTest, ScheduledKeysReachTheBiosBuffer) {
  karvonia_test::TestMachine m;
  ScheduleKeys(m.machine(), *ParseKeyScript("s @1s S 7"));
  // The time is that of the last release, not the last press: 7 goes down one stagger after the 1
  // s mark and comes up a hold later.
  EXPECT_EQ(LastKeyTime(*ParseKeyScript("s @1s S 7")), kSecond + kKeyStagger + kKeyHoldTime);
  // An empty list gives -1, since 0 is a real time for a key.
  EXPECT_EQ(LastKeyTime({}), -1);
  std::string typed;
  m.Run([&] {
    // Shift gives no character of its own, so three reads take everything. The 7 arrives unshifted
    // because Shift is up again before it.
    for (int i = 0; i < 3; ++i) typed += platform::ReadKey();
    platform::EndProgram(0);
  });
  EXPECT_EQ(typed, "sS7");
}

}  // namespace
}  // namespace frontend
