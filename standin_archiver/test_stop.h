// A test-only switch of the stand-in (which is itself test equipment): it
// stops dead after its nth written file, as a power cut would stop it, and
// takes the program that started it down first, so that the next start of
// that program has to put the product in order.
//
//   SORVANE_TEST_ARCHIVER_STOP_AFTER_FILE=<n>  after the nth entry written
//                                              into an archive or extracted
//   SORVANE_TEST_ARCHIVER_STOP_ONLY=<text>     only in a run whose command
//                                              line holds this text (any
//                                              letter case); all runs when unset
#pragma once

namespace standin {

// Reads the switch; called once at start.
void ReadTestStop();

// Called right after each entry is written (a folder entry too); stops the
// parent and this program when it is the nth.
void NoteEntryWritten();

}  // namespace standin
