// The one checked reader of numbers in text that the program did not make
// itself this very moment (server replies, journals, records): digits only.
#pragma once

#include <string>

namespace sorvane {

// Decimal digits only, at most 18 of them (no sign, no blanks).
bool ParseDecimal(const std::string& digits, long long& value);

}  // namespace sorvane
