// Small helpers for the program's windows: twips and points to pixels at the
// display's real DPI, fonts, message boxes in the program's style, and the
// yield to the message loop.
#pragma once

#include <windows.h>

#include <string>

#include "Handles.h"

namespace sorvane {

// The program's title: the caption of every message box.
constexpr const wchar_t* kProgramTitle = L"sorvane";

// Dots per inch of the display (96 at 100%).
int DisplayDpi();
// 1440 twips to the inch.
int TwipsToPixels(int twips, int dpi);
// A font of `points` size at `dpi`.
UniqueFont MakeFont(const wchar_t* face, double points, bool bold, int dpi);
// A message box with the program's title and no icon; returns IDOK, IDYES, IDNO.
int ShowProgramMessage(HWND owner, const std::wstring& text, UINT buttons);

// Handles this thread's messages until WM_QUIT, the dialog keys (Tab,
// Enter, Escape) of every window included.
void RunMessageLoop();

}  // namespace sorvane
