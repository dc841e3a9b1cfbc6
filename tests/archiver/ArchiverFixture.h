// What the archiver tests share: a plan whose folders are real (no screen, no server), archives made by the stand-in archiver, and
// a wrapper around the stand-in that records and alters what it did.
#pragma once

#include <string>
#include <vector>

#include "RunPlan.h"

namespace sorvane::test {

constexpr wchar_t kRunStamp[] = L"Morva_2024-05-06_07-08-09";
constexpr wchar_t kPackageName[] = L"AGGIORNA.zip";

// The plan a derivation would give for a program in `appFolder` and the
// product in `morvaFolder` (with its closing backslash); the scratch folder
// exists.
RunPlan Prepare(const std::wstring& appFolder, const std::wstring& morvaFolder);

// Archives the tree below `root` into `zip` with the stand-in archiver.
void MakeZip(const std::wstring& root, const std::wstring& zip);
// Extracts `zip` into `folder` with the stand-in archiver.
void ExtractZip(const std::wstring& zip, const std::wstring& folder);

// Puts the wrapper beside `appFolder` as WinRAR.exe, the stand-in beside it,
// and the wrapper's instructions (lines as in rarwrapper.cpp).
void PlaceWrapper(const std::wstring& appFolder, const std::vector<std::string>& instructions = {});
// The command lines the wrapper has been given, in UTF-8, in order.
std::vector<std::string> WrapperCommandLines(const std::wstring& appFolder);

// The values the bar took after its last reset to 0.
std::vector<std::int32_t> BarSteps(const std::vector<std::int32_t>& values);

}  // namespace sorvane::test
