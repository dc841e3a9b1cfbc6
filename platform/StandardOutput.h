// What the program prints for a console: the usage text, the outcome of an
// unattended run. A windowed program has no console of its own; it prints
// to the standard output that its starter handed over (the console
// companion, sorvane.com, hands over a pipe and prints what comes through
// it), or else, on Windows, to the console of the program that started it.
#pragma once

#include <string>

namespace sorvane {

// Writes `text` to this program's standard output: WriteConsoleW to a
// console, UTF-8 to a file or pipe. Without one, a windowed program
// attaches to its parent's console for the write, where the system allows
// it (Wine refuses it). False when the text went nowhere; nothing is thrown.
bool WriteStandardOutput(const std::wstring& text);

}  // namespace sorvane
