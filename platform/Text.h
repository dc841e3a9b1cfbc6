// Small pieces of text handling shared by the program: the one checked reader
// of numbers in text that the program did not make itself this very moment
// (server replies, journals, records, the command line), and letter case.
#pragma once

#include <optional>
#include <string>

namespace sorvane {

// Decimal digits only, at most 18 of them (no sign, no blanks).
bool ParseDecimal(const std::string& digits, long long& value);
bool ParseDecimal(const std::wstring& digits, long long& value);

// Lower case, for names compared without regard to it.
std::string Lower(std::string text);    // ASCII letters (protocol words)
std::wstring Lower(std::wstring text);  // every letter

// The rest of `line` after `word` (a record's "<word> <value>" line); empty
// when the line does not begin with it.
std::optional<std::string> ValueAfter(const std::string& line, const char* word);

}  // namespace sorvane
