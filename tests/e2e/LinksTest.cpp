// Links another user puts where the real program writes: the program folder's
// lock, the product's lock, the logs of the coming minutes, the download's
// part file, "~Ricezione" and "~Temp" themselves, a record's temporary. Each
// row plants one beside the real sorvane.exe (its scratch folders beside it)
// and runs it unattended: the run stops (or, for a record written at its
// end, stops short of noting itself done), and what the link points to
// keeps every byte, nothing made or deleted there.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <windows.h>

#include "Clock.h"
#include "FileSystem.h"
#include "RunPlan.h"
#include "ScopeExit.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        MakeTree(packageTree.Path(), kPackage);
        ASSERT_EQ(ZipFolder(packageTree.Path(), serverRoot / L"AGGIORNA.zip"), 0u);
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    }

    // The product as the tests make it, the program folder with nothing of
    // a run, the place a link points to with its one file.
    void Fresh() {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        for (const auto& entry : Folder(appDir.Path()).List().folders) DeleteTreeIfAny(appDir / entry.name);
        for (const auto& entry : Folder(appDir.Path()).List().files)
            if (entry.name != L"sorvane.exe" && entry.name != L"WinRAR.exe") DeleteFileW((appDir / entry.name).c_str());
        DeleteTreeIfAny(elsewhere.Path());
        MakeTree(elsewhere.Path(), {{L"bersaglio.txt", "someone else's"}});
    }

    // The names of the logs a run that does not start would write beside
    // the program, for the next two minutes.
    std::vector<std::wstring> ComingLogs() const {
        std::vector<std::wstring> logs;
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER at{};
        at.LowPart = now.dwLowDateTime;
        at.HighPart = now.dwHighDateTime;
        for (int second = 0; second < 120; ++second) {
            const FILETIME utc{at.LowPart, at.HighPart};
            FILETIME local;
            SYSTEMTIME time;
            FileTimeToLocalFileTime(&utc, &local);
            FileTimeToSystemTime(&local, &time);
            logs.push_back(appDir / (MakeRunStamp(time) + L".log"));
            at.QuadPart += 10000000ull;
        }
        return logs;
    }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    TempDir elsewhere{L"altrove"};
    std::wstring q;
    std::unique_ptr<FtpServer> server;
};

}  // namespace

TEST_F(Links, NoRunWritesMovesOrDeletesThroughALinkPlantedWhereItWrites) {
    const std::wstring target = elsewhere / L"bersaglio.txt";
    const struct {
        const char* place;
        LinkKind kind;
        std::function<std::wstring()> at;
        DWORD exitCode;
        bool productUpdated;
    } rows[] = {
        {"the program folder's lock", LinkKind::UnixFile, [this] { return appDir / L"sorvane-programma.lock"; },
         2, false},
        {"the program folder's lock", LinkKind::HardLink,
         [this] { return appDir / L"sorvane-programma.lock"; }, 2, false},
        {"the product's lock", LinkKind::UnixFile, [this] { return q + L"sorvane.lock"; }, 2, false},
        {"the part file", LinkKind::UnixFile, [this] { return appDir / L"~Ricezione\\AGGIORNA.zip.part"; },
         1, false},
        {"~Ricezione", LinkKind::UnixFolder, [this] { return appDir / L"~Ricezione"; }, 1, false},
        {"~Temp", LinkKind::UnixFolder, [this] { return appDir / L"~Temp"; }, 1, false},
        // Written once the product holds the release: the run is not noted
        // as done, and the next start completes it.
        {"the run counter's temporary", LinkKind::UnixFile,
         [this] { return q + L"sorvane-sequenza.txt.tmp"; }, 2, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.place) + ", " + LinkKindName(row.kind));
        Fresh();
        const std::wstring at = row.at();
        if (at.find(L"~Ricezione\\") != std::wstring::npos) CreateDirectoryW((appDir / L"~Ricezione").c_str(), nullptr);
        ASSERT_TRUE(PlantLink(row.kind, at, row.kind == LinkKind::UnixFolder ? elsewhere.Path() : target));
        ScopeExit remove([&] { RemovePlantedLink(at); });
        const DWORD code = RunProgram(appDir.Path(), L"/silent");
        const std::string log = NewestLogIn(q).text + NewestLogIn(appDir.Path()).text;
        EXPECT_EQ(code, row.exitCode) << log;
        EXPECT_NE(log.find(u8"è un collegamento ad altra posizione"), std::string::npos) << log;
        EXPECT_EQ(ReadTree(elsewhere.Path()), (Tree{{L"bersaglio.txt", "someone else's"}}));
        Tree product = ReadTree(q);
        for (auto it = product.begin(); it != product.end();)
            it = it->first.rfind(L"Morva2000", 0) == 0 || it->first.rfind(L"Archivi", 0) == 0 ? std::next(it)
                                                                                             : product.erase(it);
        EXPECT_EQ(product, row.productUpdated ? ProductAfter() : ProductBefore());
    }
}

// A run that does not start logs beside the program, under the stamp of the
// moment it ends: links named like each of the coming minutes' logs, while
// another program holds the product, get no line.
TEST_F(Links, TheComingMinutesLogsAreNotWrittenThroughLinks) {
    Fresh();
    const std::wstring target = elsewhere / L"bersaglio.txt";
    const std::vector<std::wstring> logs = ComingLogs();
    const std::string folder = UnixPath(appDir.Path());
    std::string plant = "cd '" + folder + "'", remove = "cd '" + folder + "' && rm -f";
    for (const std::wstring& log : logs) {
        const std::string name = Narrow(log.substr(log.rfind(L'\\') + 1));
        plant += " && ln -s '" + UnixPath(target) + "' " + name;
        remove += " " + name;
    }
    ASSERT_EQ(RunLinuxCommand(plant), 0);
    ScopeExit removeLinks([&] { RunLinuxCommand(remove); });
    ASSERT_TRUE(IsFile(logs.front()));
    WriteFileBytes(q + L"sorvane.lock", "");
    HeldFile held(q + L"sorvane.lock");
    EXPECT_EQ(RunProgram(appDir.Path(), L"/silent"), 1u);
    EXPECT_EQ(ReadTree(elsewhere.Path()), (Tree{{L"bersaglio.txt", "someone else's"}}));
}
