// Ctrl-C (SIGINT) and SIGTERM end a run within a moment, whatever the machine is doing: the stop
// reaches the machine at its next interrupt point, the exit chain runs, the outputs are finished,
// and the run's exit code is 128 + the signal, as shell tools give. A second signal is not
// caught: it ends a run that cannot reach its next interrupt point.
#pragma once

#include <csignal>

#include "pc/machine.h"

namespace frontend {

// Catches both signals while it lives (one at a time in a process) and puts the handlers that
// were there back at its end.
class StopOnSignals {
 public:
  StopOnSignals();
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  // The machine a signal stops (null: none); a signal caught before it was attached stops it at
  // its first interrupt point.
  void Attach(pc::Machine* machine);
  // The signal caught, 0 while none.
  int Signal() const { return Flag() != nullptr ? *Flag() : 0; }
  // The same, for code that waits on something else (an encoder's pipe) and must give up.
  const volatile std::sig_atomic_t* Flag() const;
};

}  // namespace frontend
