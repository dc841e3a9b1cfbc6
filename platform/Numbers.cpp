/*
 * Parses unsigned decimal digits; the 18-digit cap keeps every result below 10^18, so it never
 * overflows long long.
 */
#include "Numbers.h"

namespace sorvane {

bool ParseDecimal(const std::string& digits, long long& value) {
    if (digits.empty() || digits.size() > 18) return false;
    long long result = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    // Written only on success, so a refused input leaves `value` as it was.
    value = result;
    return true;
}

}  // namespace sorvane
