/*
 * Shared helpers for the archiver tests, built on real folders. Prepare derives a RunPlan from the
 * fixed package name and run stamp and creates its scratch folder. MakeZip and ExtractZip run the
 * WinRAR.exe kept in the test bin folder and fail the calling test on a nonzero exit code.
 * PlaceWrapper has to run before the code under test, so that code finds the recording wrapper as
 * WinRAR.exe and the real archiver renamed beside it. WrapperCommandLines reads afterwards what
 * that wrapper logged.
 */
#include "archiver/ArchiverFixture.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Error.h"
#include "FileSystem.h"
#include "Process.h"
#include "support/TestSupport.h"

namespace sorvane::test {

RunPlan Prepare(const std::wstring& appFolder, const std::wstring& morvaFolder) {
    RunPlan plan = MakeRunPlan(appFolder, morvaFolder, kPackageName, kRunStamp);
    // An empty tree map only creates the folder itself, so the scratch folder exists before any
    // phase writes into it.
    MakeTree(plan.TempFolder, {});
    return plan;
}

void MakeZip(const std::wstring& root, const std::wstring& zip) {
    FileSystem fso;
    // The drive name alone, without a backslash, names the current directory on that drive.
    // Because root is passed as the working directory, "-r" archives root's contents with entry
    // paths relative to root, which is the same form the program's own archive command takes.
    DWORD code = RunProcessAndWait(L"\"" + TestBinFolder() + L"\\WinRAR.exe\" a -r \"" + zip +
                                       L"\" \"" + fso.GetDriveName(root) + L"\"",
                                   SW_SHOWMINNOACTIVE, root);
    ASSERT_EQ(code, 0u) << "the stand-in could not archive " << Narrow(root);
}

void ExtractZip(const std::wstring& zip, const std::wstring& folder) {
    // The destination ends in a backslash, matching the extraction command line the wrapper
    // records from the program.
    DWORD code = RunProcessAndWait(L"\"" + TestBinFolder() + L"\\WinRAR.exe\" x \"" + zip + L"\" *.* \"" +
                                       folder + L"\\\"",
                                   SW_SHOWMINNOACTIVE);
    ASSERT_EQ(code, 0u) << "the stand-in could not extract " << Narrow(zip);
}

void PlaceWrapper(const std::wstring& appFolder, const std::vector<std::string>& instructions) {
    FileSystem fso;
    PlaceArchiver(appFolder);
    // The real archiver is renamed to standin.exe and overwrites any earlier one, so the wrapper
    // can take over the WinRAR.exe name in the same folder.
    fso.MoveFile(appFolder + L"\\WinRAR.exe", appFolder + L"\\standin.exe", true);
    fso.CopyFile(TestBinFolder() + L"\\rarwrapper.exe", appFolder + L"\\WinRAR.exe");
    std::string script;
    for (const auto& line : instructions) script += line + "\n";
    // Each instruction becomes one line. An empty list still writes the file, with no content.
    WriteFileBytes(appFolder + L"\\rarwrapper.txt", script);
}

std::vector<std::string> WrapperCommandLines(const std::wstring& appFolder) {
    std::vector<std::string> lines;
    const std::wstring log = appFolder + L"\\commandlines.txt";
    // A missing log means the wrapper was never started, which gives an empty list rather than an
    // error.
    if (!IsFile(log)) return lines;
    std::istringstream text(ReadFileBytes(log));
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
}

// A 0 marks a reset of the bar and drops every value seen so far. For example {5, 0, 1, 2} gives
// {1, 2}, so only the last phase's steps remain.
std::vector<std::int32_t> BarSteps(const std::vector<std::int32_t>& values) {
    std::vector<std::int32_t> steps;
    for (std::int32_t value : values) {
        if (value == 0)
            steps.clear();
        else
            steps.push_back(value);
    }
    return steps;
}

}  // namespace sorvane::test
