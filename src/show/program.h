// The program's entry: what runs when the virtual PC starts the intro.
#pragma once

#include <cstdint>

// Every module-level variable of every subsystem back to its initial value.
void ResetProgramState();

// Resets every module-level variable of the program to its initial value, then runs the sound
// start-up and the scene script. Never returns normally: the program ends through
// platform::EndProgram.
void ProgramMain();

// The show's music without the show (the data-file tool's play): the state reset, the card
// brought up at port digit 2 and IRQ 7 as after the answers "s 2 7", the frame buffers taken as
// the show takes them, then the music load and the player, and a wait for ever: the machine's
// time limit or a stop ends it. Ends with exit code 1 when the card does not answer, and through
// ShowDataError on a data error.
void MusicMain();

// What a front-end may ask of the program, during a run or after it, instead of reading its
// variables: the sound prompt's answers and whether the card plays.
struct ProgramStatus {
  bool sound_on = false;    // the card has been started
  uint16_t port_digit = 0;  // the answers to the prompt (0 until given)
  uint16_t irq_number = 0;
};
ProgramStatus QueryProgram();
