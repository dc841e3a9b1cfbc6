// Small text files the program keeps for itself (the journal, lists,
// records): read whole and taken apart into lines.
#pragma once

#include <string>
#include <vector>

namespace sorvane {

// The whole file's bytes; other programs may be writing it. Throws
// RuntimeError when it cannot be opened or read.
std::string ReadWholeFile(const std::wstring& path);

// The lines of a text, without their line ends ("\r\n" or "\n").
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace sorvane
