// Retention, end to end: a nightly task runs the real sorvane.exe against the
// loopback server again and again, and only the last runs' archives, lists
// and logs stay in the product folder; the newest update can still be undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include <windows.h>

#include "Error.h"
#include "FileSystem.h"
#include "Process.h"
#include "Retention.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::wregex kRunFile(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.(zip|txt|log))");

class Nightly : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        Publish(kPackage);
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    }

    // The package on the server, made of `files`.
    void Publish(const Tree& files) {
        DeleteTreeIfAny(packageTree.Path());
        CreateDirectoryW(packageTree.Path().c_str(), nullptr);
        MakeTree(packageTree.Path(), files);
        DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());
        const DWORD code = ZipFolder(packageTree.Path(), serverRoot / L"AGGIORNA.zip");
        ASSERT_EQ(code, 0u);
    }

    DWORD RunSilently(const std::wstring& arguments) { return RunProgram(appDir.Path(), arguments); }

    // The names of the runs' files at the top of the product folder, in
    // order (the stamps of these runs follow the clock).
    std::vector<std::wstring> RunFiles() const {
        std::vector<std::wstring> names;
        for (const auto& entry : ReadTree(q))
            if (std::regex_match(entry.first, kRunFile)) names.push_back(entry.first);
        return names;
    }

    // The three files of each stamp, in order.
    static std::vector<std::wstring> FilesOf(const std::vector<std::wstring>& stamps) {
        std::vector<std::wstring> names;
        for (const std::wstring& stamp : stamps)
            for (const wchar_t* suffix : {L".log", L".txt", L".zip"}) names.push_back(stamp + suffix);
        return names;
    }

    // The stamp of the newest archive.
    std::wstring NewestStamp() const {
        std::wstring newest;
        for (const std::wstring& name : RunFiles())
            if (name.size() > 4 && name.substr(name.size() - 4) == L".zip") newest = name.substr(0, name.size() - 4);
        return newest;
    }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::wstring q;
    std::unique_ptr<FtpServer> server;
};

}  // namespace

// Four nights: "/keep:2" keeps two runs, the settings file's "keep=1" one;
// a failed run's archive, another product's and a near-miss name stay
// whatever n is (a run folder would stop the run itself: the table in
// tests/update has it). The newest update is then undone, and the undo
// deletes nothing.
TEST_F(Nightly, OnlyTheLastRunsStayAndTheNewestCanBeUndone) {
    const Tree planted = {
        {L"Morva_2020-01-01_00-00-00.zip", "a failed run's archive"},
        {L"Morva_2020-01-01_00-00-00.log", "its log"},
        {L"Morva_2020-01-02_00-00-00.zip", "another product's archive"},
        {L"Morva_2020-01-02_00-00-00.txt",
         "sorvane list 2\r\nkind update\r\nproduct " + std::string(32, 'b') +
             "\r\nsequence 1\r\nutc 2020-01-02T00:00:00Z\r\npackage AGGIORNA.zip\r\n"},
        {L"Morva_2020-01-03_00-00-00.zip.bak", "not ours"},
    };
    MakeTree(q, planted);
    WriteFileBytes(q + kProductSettingsFileName, "; una notte alla volta\r\nkeep=1\r\n");
    const std::vector<std::wstring> plantedRunFiles = RunFiles();

    std::vector<std::wstring> stamps;
    for (int night = 1; night <= 3; ++night) {
        ASSERT_EQ(RunSilently(L"/silent /keep:2"), 0u) << "night " << night;
        stamps.push_back(NewestStamp());
    }
    std::vector<std::wstring> expected = plantedRunFiles;
    for (const std::wstring& name : FilesOf({stamps[1], stamps[2]})) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RunFiles(), expected);
    const std::string third = ReadFileBytes(q + stamps[2] + L".log");
    EXPECT_NE(third.find("conservazione: tolto " + Narrow(stamps[0]) + ".zip"), std::string::npos) << third;

    // A new release on the fourth night; the settings file decides now.
    Tree release = kPackage;
    release[L"Morva2000\\prog.exe"] = "the fourth night's prog";
    Publish(release);
    ASSERT_EQ(RunSilently(L"/silent"), 0u);
    stamps.push_back(NewestStamp());
    expected = plantedRunFiles;
    for (const std::wstring& name : FilesOf({stamps[3]})) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RunFiles(), expected);
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "the fourth night's prog");
    for (const auto& entry : AsRead(planted)) EXPECT_EQ(ReadTree(q).count(entry.first), 1u) << Narrow(entry.first);

    // The undo needs the one archive left, and keeps every archive.
    server.reset();
    ASSERT_EQ(RunSilently(L"/silent /restore:" + stamps[3] + L".zip"), 0u);
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\prog.exe"), "new prog, longer than before");
    const std::vector<std::wstring> afterUndo = RunFiles();
    EXPECT_EQ(afterUndo.size(), expected.size() + 3) << "the undo's archive, list and log";
    for (const std::wstring& name : expected)
        EXPECT_NE(std::find(afterUndo.begin(), afterUndo.end(), name), afterUndo.end()) << Narrow(name);
}
