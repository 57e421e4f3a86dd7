// The waits for the user that every part of the program may need: a key, and the low-memory
// warning that asks for one.
#pragma once

// Waits for one key and takes all of it: an extended key (0, then its scan code) must not leave
// its second half to end the next wait at once.
void WaitForKey();
// "Memoria convencional insuficiente." and a key; the allocation is attempted all the same.
void ReportLowMemory();
