#include "Text.h"

#include <cstring>
#include <cwctype>

namespace sorvane {

namespace {

template <typename Char>
bool ParseDigits(const std::basic_string<Char>& digits, long long& value) {
    if (digits.empty() || digits.size() > 18) return false;
    long long result = 0;
    for (Char c : digits) {
        if (c < Char('0') || c > Char('9')) return false;
        result = result * 10 + (c - Char('0'));
    }
    value = result;
    return true;
}

}  // namespace

bool ParseDecimal(const std::string& digits, long long& value) { return ParseDigits(digits, value); }
bool ParseDecimal(const std::wstring& digits, long long& value) { return ParseDigits(digits, value); }

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
    return text;
}

std::optional<std::string> ValueAfter(const std::string& line, const char* word) {
    const std::size_t size = std::strlen(word);
    if (line.compare(0, size, word) != 0) return std::nullopt;
    return line.substr(size);
}

}  // namespace sorvane
