// The program's entry: what runs when the virtual PC starts the intro.
#pragma once

// Every module-level variable of every subsystem back to its initial value.
void ResetProgramState();

// Resets every module-level variable of the program to its initial value, then runs the sound
// start-up and the scene script. Never returns normally: the program ends through
// platform::EndProgram.
void ProgramMain();
