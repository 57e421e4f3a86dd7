// The keys a front-end offers for what the program waits for now (the web page's key buttons):
// the answers of the sound prompt's question on the cursor's row, read from the program's own
// table of its questions; any key for any other wait.
#pragma once

#include <string>

#include "pc/machine.h"

namespace frontend {

// Key names as the key script writes them, space-separated: "esc" during the show (mode 13h);
// while the program waits for a key, a question's answers and "esc" ("s n esc") when the
// cursor is on one of the prompt's questions, else "enter" (a message takes any key); "" when
// it waits for nothing.
std::string KeysOffered(pc::Machine& machine);

}  // namespace frontend
