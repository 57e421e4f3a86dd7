/*
 * Takes a key through platform::ReadKey, reading again after a 0.
 */
#include "base/key_wait.h"

#include "platform/platform.h"

void WaitForKey() {
  if (platform::ReadKey() == 0) platform::ReadKey();
}

void ReportLowMemory() {
  platform::ConsoleWriteLine("Memoria convencional insuficiente.");
  WaitForKey();
}
