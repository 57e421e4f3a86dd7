#include "show/program.h"

#include "platform/platform.h"

// Placeholder entry until the show is built: a text line, then the end.
void ProgramMain() {
  platform::SetVideoMode(0x03);
  platform::ConsoleWriteLine("karvonia");
  platform::EndProgram(0);
}
