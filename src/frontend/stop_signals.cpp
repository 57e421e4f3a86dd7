/*
 * The handler records the signal and passes 128 plus its number to the attached machine, so SIGINT
 * (2) gives 130. Its state is global because a handler takes no context, hence one object at a
 * time.
 */
#include "frontend/stop_signals.h"

#include <atomic>
#include <cassert>

namespace frontend {

namespace {

volatile std::sig_atomic_t g_signal = 0;
// The running machine, for the handler: a stop reaches it at its next interrupt point,
// whatever machine time is doing.
std::atomic<pc::Machine*> g_machine{nullptr};
bool g_installed = false;
struct sigaction g_old_int {};
struct sigaction g_old_term {};

void OnSignal(int signal) {
  g_signal = signal;
  if (pc::Machine* machine = g_machine.load()) machine->RequestStopFromSignal(128 + signal);
}

}  // namespace

StopOnSignals::StopOnSignals() {
  assert(!g_installed);
  g_installed = true;
  g_signal = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // The reset is per signal: after a SIGINT, a first SIGTERM still reaches the handler.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &g_old_int);
  sigaction(SIGTERM, &action, &g_old_term);
}

StopOnSignals::~StopOnSignals() {
  g_machine.store(nullptr);
  sigaction(SIGINT, &g_old_int, nullptr);
  sigaction(SIGTERM, &g_old_term, nullptr);
  g_installed = false;
}

void StopOnSignals::Attach(pc::Machine* machine) {
  g_machine.store(machine);
  // Checked after the store: a signal that came earlier found no machine to stop.
  if (machine != nullptr && g_signal != 0) machine->RequestStopFromSignal(128 + g_signal);
}

const volatile std::sig_atomic_t* StopOnSignals::Flag() const { return &g_signal; }

}  // namespace frontend
