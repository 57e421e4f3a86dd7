// Ends that come from outside the program (host quit, the time limit) and ends inside the
// exit chain: the chain always runs once, and nothing hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pc/machine.h"
#include "platform/platform.h"
#include "support/test_machine.h"

namespace {

using karvonia_test::TestMachine;
using namespace platform;

std::vector<std::string> g_log;
pc::Machine* g_machine = nullptr;
void LogExit() {
  g_log.push_back("exit at " + std::to_string(g_machine->Now() / pc::kMillisecond));
}
void StuckHandler() {
  for (;;) InPort(0x21);  // never returns and never sends its EOI
}

TEST(StopTest, OutsideStopsRunTheChainAtTheProgramsLevel) {
  struct Case {
    const char* name;
    bool host_quit;      // else the time limit
    bool stuck_handler;  // the program is caught in an interrupt handler
    int code;
    pc::StopReason reason;
    std::string log;
  };
  const Case cases[] = {
      {"quit", true, false, 0, pc::StopReason::kHostQuit, "exit at 300"},
      {"limit", false, false, 124, pc::StopReason::kMaxTime, "exit at 2000"},
      {"limit in handler", false, true, 124, pc::StopReason::kMaxTime, "exit at 3000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    TestMachine m;
    m.max_time = 2 * pc::kSecond;
    g_machine = &m.machine();
    int calls = 0;
    if (c.host_quit) {
      m.machine().AddPeriodicHostTask(100 * pc::kMillisecond, [&] {
        if (++calls == 3) m.machine().RequestStop(pc::StopReason::kHostQuit, 0);
      });
    }
    int code = m.Run([&] {
      SetCurrentExitProcedure(&LogExit);
      if (c.stuck_handler) {
        SetInterruptVector(0x1C, CodeAddress(&StuckHandler));
      }
      for (;;) Halt();
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(m.machine().StopRequested(), c.reason);
    EXPECT_EQ(g_log, std::vector<std::string>{c.log});
  }
}

void EndAgainExit() {
  g_log.push_back("ends again");
  EndProgram(7);
}
void AllocatingExit() {
  g_log.push_back("allocates");
  Allocate(0xFFFFF);
}
void LastExit() { g_log.push_back("last"); }
void (*g_first)() = nullptr;
void FirstOfTwo() {
  SetCurrentExitProcedure(&LastExit);
  g_first();
}

TEST(StopTest, EndsInsideTheChainSetTheCodeAndTheChainGoesOn) {
  struct Case {
    void (*exit)();
    int code;
    std::string report;
  };
  const Case cases[] = {{&EndAgainExit, 7, ""},
                        {&AllocatingExit, 203, "Runtime error 203: heap overflow"}};
  for (const Case& c : cases) {
    g_log.clear();
    g_first = c.exit;
    TestMachine m;
    int code = m.Run([] {
      SetCurrentExitProcedure(&FirstOfTwo);
      EndProgram(0);
    });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(g_log.size(), 2u);
    EXPECT_EQ(g_log.back(), "last");
    std::vector<std::string> rows = m.AllTextRows();
    EXPECT_EQ(rows.empty() ? "" : rows.back(), c.report);
  }
}

void HangingExit() {
  g_log.push_back("hangs");
  SetCurrentExitProcedure(&LogExit);  // chains on to the one it replaced, then never returns
  for (;;) Halt();
}

TEST(StopTest, AnExitProcedureThatHangsIsCutShortByTheTimeLimit) {
  g_log.clear();
  TestMachine m;
  m.max_time = 2 * pc::kSecond;
  g_machine = &m.machine();
  int code = m.Run([] {
    SetCurrentExitProcedure(&HangingExit);
    EndProgram(3);
  });
  EXPECT_EQ(code, 3);  // the program's own code: the limit only cut the hang short
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_EQ(g_log[0], "hangs");
  // Cut at the first interrupt point a second after the limit (Halt wakes each retrace).
  EXPECT_GE(g_log[1], "exit at 3000");
  EXPECT_LE(g_log[1], "exit at 3015");
}

TEST(StopTest, RealTimeFollowsTheHostClock) {
  TestMachine m;
  m.config.clock = pc::ClockKind::kRealTime;
  pc::Nanos machine_spent = 0;
  auto start = std::chrono::steady_clock::now();
  int code = m.Run([&] {
    pc::Nanos t0 = m.machine().Now();
    Delay(30);
    while (!(InPort(0x3DA) & 8)) {
    }
    machine_spent = m.machine().Now() - t0;
  });
  auto host_spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 0);
  EXPECT_GE(machine_spent, 30 * pc::kMillisecond);
  EXPECT_GE(host_spent, std::chrono::milliseconds(30));
}

}  // namespace

// Loops that cost no machine time (on the virtual clock these calls charge nothing): machine
// time stands still in them, so no machine-time event such as the time limit ever comes. A
// signal's stop still ends them, from another thread as from a handler.
void FreeLoop() {
  for (;;) {
    DisableInterrupts();
    EnableInterrupts();
  }
}
void FreeLoopExit() {
  g_log.push_back("loops");
  SetCurrentExitProcedure(&LogExit);
  FreeLoop();
}

TEST(StopTest, ASignalsStopEndsLoopsThatCostNoMachineTime) {
  struct Case {
    const char* name;
    bool in_handler;  // the loop is in the timer's handler, not at the program's level
    bool in_exit;     // the loop is in an exit procedure after the program ended with 3
    int code;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"at the program's level", false, false, 130, {"exit at 0"}},
      {"in a handler", true, false, 130, {"exit at 54"}},
      {"in an exit procedure", false, true, 3, {"loops", "exit at 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_log.clear();
    TestMachine m;
    g_machine = &m.machine();
    std::thread signal([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      m.machine().RequestStopFromSignal(130);
    });
    const int code = m.Run([&] {
      if (c.in_exit) {
        SetCurrentExitProcedure(&FreeLoopExit);
        EndProgram(3);
      }
      SetCurrentExitProcedure(&LogExit);
      if (c.in_handler) {
        SetInterruptVector(0x1C, CodeAddress(&FreeLoop));
        for (;;) Halt();
      }
      FreeLoop();
    });
    signal.join();
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(m.machine().StopRequested(), pc::StopReason::kHostQuit);
    EXPECT_EQ(g_log, c.log);
  }
}
