// Stopping and the exit chain: how a program ends, by itself, by a run-time error or by a
// stop from the host.
#include "pc/machine_state.h"

namespace pc {

// A stop is taken at the program's own level, or inside a handler that has not returned for
// kStopGrace. While the exit chain runs, an exit procedure that is still going kStopGrace
// after the stop is cut short and the chain goes on, so no run can hang in its ending.
// The grace ends after kStopGrace of machine time, or kStuckStopGrace of host time while
// machine time stands still, so even a loop that costs nothing ends within a second.
void Machine::Impl::CheckStop() {
  if (stop_reason == StopReason::kNone) {
    // A signal's request, taken here on the machine's own thread.
    const int code = signalled_exit_code.load();
    if (code < 0) return;
    stop_reason = StopReason::kHostQuit;
    stop_exit_code = code;
    StartGrace();
  }
  if (ending) {
    if (!GraceOver()) return;
    StartGrace();
    throw ExitProcedureEnded{};
  }
  if (handler_depth > 0 && !GraceOver()) return;
  EndProgram(stop_exit_code, nullptr);
}

void Machine::Impl::StartGrace() {
  stop_since = Now();
  stuck_at = Now();
  stuck_since = std::chrono::steady_clock::now();
}

bool Machine::Impl::GraceOver() {
  if (Now() - stop_since >= kStopGrace) return true;
  const auto host_now = std::chrono::steady_clock::now();
  if (Now() != stuck_at) {
    stuck_at = Now();
    stuck_since = host_now;
    return false;
  }
  return host_now - stuck_since >= kStuckStopGrace;
}

void Machine::Impl::EndProgram(int code_value, const char* report) {
  if (ending) {
    exit_code = code_value;
    if (report) pending_report = report;
    throw ExitProcedureEnded{};
  }
  ending = true;
  exit_code = code_value;
  pending_report = report;
  StartGrace();
  while (exit_procedure) {
    ExitProcedure procedure = exit_procedure;
    exit_procedure = nullptr;
    try {
      procedure();
    } catch (const ExitProcedureEnded&) {
    }
  }
  if (pending_report) {
    for (const char* c = pending_report; *c; ++c) vga.WriteTeletype(*c, text_attribute);
    vga.WriteTeletype('\r', text_attribute);
    vga.WriteTeletype('\n', text_attribute);
  }
  throw ProgramEnded{};
}

ExitProcedure PlatformOperations::CurrentExitProcedure() {
  m.InterruptPoint(0);
  return m.exit_procedure;
}
void PlatformOperations::SetCurrentExitProcedure(ExitProcedure procedure) {
  m.InterruptPoint(0);
  m.exit_procedure = procedure;
}
void PlatformOperations::EndProgram(uint8_t exit_code) {
  m.InterruptPoint(m.config.costs.bios_or_dos_call);
  m.EndProgram(exit_code, nullptr);
}

void Machine::RequestStop(StopReason reason, int exit_code) {
  Impl& m = *impl_;
  if (m.stop_reason != StopReason::kNone) return;
  m.stop_reason = reason;
  m.stop_exit_code = exit_code;
  m.StartGrace();
  m.stop_requested.store(true);
}
void Machine::RequestStopFromSignal(int exit_code) {
  impl_->signalled_exit_code.store(exit_code < 0 ? 0 : exit_code);
  impl_->stop_requested.store(true);
}
StopReason Machine::StopRequested() const {
  if (!impl_->stop_requested.load()) return StopReason::kNone;
  return impl_->stop_reason == StopReason::kNone ? StopReason::kHostQuit : impl_->stop_reason;
}
void Machine::SetMaxTime(Nanos limit, int exit_code) {
  impl_->scheduler.Schedule(limit,
                            [this, exit_code] { RequestStop(StopReason::kMaxTime, exit_code); });
}

}  // namespace pc
