// What every verb of sorvane-sign shares: its exit codes and its lines on
// the console.
#pragma once

#include <cstdio>
#include <string>

#include "Error.h"

namespace sorvane {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// One line in UTF-8, at once: the vendor may be reading it while the next
// step runs.
inline void Print(std::FILE* stream, const std::wstring& text) {
    std::fputs(Narrow(text + L"\n").c_str(), stream);
    std::fflush(stream);
}

}  // namespace sorvane
