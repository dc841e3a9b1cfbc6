// Retention: which of a product folder's archives, lists and logs go when
// only the last n runs are kept, and the settings file that can say n.
#include <gtest/gtest.h>

#include <set>

#include <windows.h>

#include "Error.h"
#include "InstalledList.h"
#include "ProductRecords.h"
#include "Retention.h"
#include "RunLog.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Runs of this product by number, the stamps' clock disagreeing on purpose:
// C's workstation was behind, yet C came after B.
const std::wstring kOld = L"Morva_2025-06-01_10-00-00";      // a list from before numbers
const std::wstring kOrphan = L"Morva_2025-07-01_10-00-00";   // number 1, its archive gone
const std::wstring kA = L"Morva_2026-01-01_10-00-00";        // number 2
const std::wstring kB = L"Morva_2026-01-02_10-00-00";        // number 3
const std::wstring kC = L"Morva_2025-12-31_10-00-00";        // number 4
const std::wstring kD = L"Morva_2026-01-04_10-00-00";        // number 5, the newest
// Never judged.
const std::wstring kFailed = L"Morva_2026-01-03_10-00-00";   // an archive without a list
const std::wstring kOther = L"Morva_2026-01-02_12-00-00";    // another product's list
const std::wstring kBroken = L"Morva_2026-01-02_13-00-00";   // a list this program did not write
const std::wstring kRunning = L"Morva_2024-05-05_10-00-00";  // a run folder: an interrupted run
const std::wstring kLogOnly = L"Morva_2025-01-01_10-00-00";  // a run that archived nothing
const wchar_t* const kNearMisses[] = {
    L"Morva_2026-01-01_10-00-00 (2).zip", L"Morva_2026-01-01_10-00-00.zip.bak", L"Morva_2026-01-01_10-00-0.zip",
    L"xMorva_2026-01-01_10-00-00.zip",    L"Morva_2026-01-01_10-00-00.log.txt", L"Morva_2026-01-01_10-00-00.txt.tmp",
};

std::string ListText(const std::wstring& product, std::uint64_t sequence) {
    InstalledList list;
    list.package = L"AGGIORNA.zip";
    list.order = RunOrder{product, sequence, "2026-01-01T10:00:00Z"};
    list.installed.push_back({L"Morva2000\\prog.exe", 3, std::string(64, 'a')});
    return InstalledListText(list);
}

// A product folder holding every kind of file the table judges.
class Retention : public ::testing::Test {
protected:
    void SetUp() override { Fill(); }

    // The folder emptied and filled afresh (each case of a table deletes).
    void Fill() {
        folder = product.Path() + L"\\";
        DeleteTreeIfAny(product.Path());
        ASSERT_TRUE(CreateDirectoryW(product.Path().c_str(), nullptr));
        const std::wstring identity = EnsureProductIdentity(folder);
        auto run = [&](const std::wstring& stamp, const std::string* list) {
            WriteFileBytes(folder + stamp + L".zip", "archive of " + Narrow(stamp));
            if (list) WriteFileBytes(folder + stamp + L".txt", *list);
            WriteFileBytes(folder + stamp + L".log", "log of " + Narrow(stamp));
        };
        const std::string version1 = "sorvane list 1\r\nkind update\r\npackage AGGIORNA.zip\r\n";
        run(kOld, &version1);
        WriteFileBytes(folder + kOrphan + L".txt", ListText(identity, 1));
        WriteFileBytes(folder + kOrphan + L".log", "log");
        std::uint64_t number = 2;
        for (const std::wstring& stamp : {kA, kB, kC, kD}) {
            const std::string list = ListText(identity, number++);
            run(stamp, &list);
        }
        run(kFailed, nullptr);
        const std::string other = ListText(std::wstring(32, L'b'), 99);
        run(kOther, &other);
        const std::string broken = "sorvane list 2\r\nkind update\r\n";
        run(kBroken, &broken);
        run(kRunning, &version1);
        MakeTree(folder, {{kRunning + L"\\Backup\\", ""}});
        WriteFileBytes(folder + kLogOnly + L".log", "log");
        for (const wchar_t* name : kNearMisses) WriteFileBytes(folder + name, "not ours");
        MakeTree(folder, {{L"Morva_2024-01-01_10-00-00.zip\\", ""}, {L"Morva2000\\prog.exe", "new"}});
    }

    std::set<std::wstring> TopNames() const {
        std::set<std::wstring> names;
        for (const auto& entry : ReadTree(folder))
            if (entry.first.find(L'\\') == std::wstring::npos || entry.first.find(L'\\') == entry.first.size() - 1)
                names.insert(entry.first);
        return names;
    }

    // Keeps the last `keep` runs (the setting from `commandLine`, else the
    // settings file) after the run of `current`; the log's text.
    std::string Apply(const std::optional<unsigned>& commandLine, const std::wstring& current = kD) {
        RunPlan plan;
        plan.MorvaFolder = folder;
        plan.RunStamp = current;
        const std::wstring logPath = logs / L"run.log";
        DeleteFileW(logPath.c_str());
        {
            RunLog log(logPath);
            ApplyRetention(plan, commandLine, log);
        }
        return IsFile(logPath) ? ReadFileBytes(logPath) : std::string();
    }

    // Every name the fixture made, less the files of the `gone` stamps.
    std::set<std::wstring> Without(const std::set<std::wstring>& all, const std::vector<std::wstring>& gone) const {
        std::set<std::wstring> left = all;
        for (const std::wstring& stamp : gone)
            for (const wchar_t* suffix : {L".zip", L".txt", L".log"}) left.erase(stamp + suffix);
        return left;
    }

    TempDir product{L"prodotto"};
    TempDir logs{L"registri"};
    std::wstring folder;
};

}  // namespace

TEST_F(Retention, TheLastRunsByNumberStayAndOnlyOurOwnFilesGo) {
    const struct {
        unsigned keep;
        std::wstring current;
        std::vector<std::wstring> gone;
    } cases[] = {
        {1, kD, {kOld, kOrphan, kA, kB, kC}},
        {2, kD, {kOld, kOrphan, kA, kB}},
        {4, kD, {kOld, kOrphan}},
        // Every run kept: the list without its archive ranks above the list
        // from before numbers, so it is not below the runs kept.
        {5, kD, {}},
        {6, kD, {}},
        // The run that just ended is never deleted, whatever its rank.
        {1, kB, {kOld, kOrphan, kA, kC}},
    };
    for (const auto& c : cases) {
        Fill();
        const std::set<std::wstring> all = TopNames();
        std::vector<std::wstring> planned;
        for (const RetiredRun& run : RunsOutOfRetention(folder, c.keep, c.current)) planned.push_back(run.stamp);
        EXPECT_EQ(std::set<std::wstring>(planned.begin(), planned.end()),
                  std::set<std::wstring>(c.gone.begin(), c.gone.end()))
            << "keep " << c.keep;
        const std::string log = Apply(c.keep, c.current);
        EXPECT_EQ(TopNames(), Without(all, c.gone)) << "keep " << c.keep << "\n" << log;
        for (const std::wstring& stamp : c.gone)
            EXPECT_NE(log.find("tolto " + Narrow(stamp) + "."), std::string::npos) << log;
    }
}

TEST_F(Retention, AFileThatWillNotGoKeepsItsRunWholeAndTheRestGoes) {
    ASSERT_TRUE(SetFileAttributesW((folder + kA + L".zip").c_str(), FILE_ATTRIBUTE_READONLY));
    const std::set<std::wstring> all = TopNames();
    const std::string log = Apply(3u);
    EXPECT_EQ(TopNames(), Without(all, {kOld, kOrphan}));
    EXPECT_NE(log.find("non tolto " + Narrow(kA) + ".zip"), std::string::npos) << log;
    SetFileAttributesW((folder + kA + L".zip").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The command line wins over the settings file; a damaged file deletes
// nothing, and the log says why; no setting at all writes nothing.
TEST_F(Retention, WhereTheSettingComesFrom) {
    const struct {
        const char* file;  // null: none
        std::optional<unsigned> commandLine;
        std::vector<std::wstring> gone;
        const char* logSays;
    } cases[] = {
        {nullptr, std::nullopt, {}, ""},
        {"; sorvane\r\nkeep=2\r\n", std::nullopt, {kOld, kOrphan, kA, kB},
         "ultimi 2 aggiornamenti (sorvane-impostazioni.txt)"},
        {"keep=1\r\n", 4u, {kOld, kOrphan}, "ultimi 4 aggiornamenti (/keep:)"},
        {"keep=0\r\n", std::nullopt, {}, "impostazioni non utilizzabili, conservati tutti gli archivi"},
        {"keep=0\r\n", 4u, {kOld, kOrphan}, "ultimi 4 aggiornamenti (/keep:)"},
        {"; nothing said\r\n", std::nullopt, {}, ""},
    };
    for (const auto& c : cases) {
        Fill();
        if (c.file) WriteFileBytes(folder + kProductSettingsFileName, c.file);
        const std::set<std::wstring> all = TopNames();
        const std::string log = Apply(c.commandLine);
        EXPECT_EQ(TopNames(), Without(all, c.gone)) << log;
        if (*c.logSays) {
            EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("conservazione"), std::string::npos) << log;
        }
    }
}

TEST(RetentionSettings, TheFileIsReadStrictly) {
    const struct {
        std::string text;
        bool ok;
        std::optional<unsigned> keep;
    } cases[] = {
        {"", true, std::nullopt},
        {"keep=5\r\n", true, 5u},
        {"\xEF\xBB\xBFkeep=5", true, 5u},  // Notepad's byte-order mark, no last line end
        {"; commento\r\n# altro\r\n\r\n  KEEP = 12 \n", true, 12u},
        {"keep=9999\r\n", true, 9999u},
        {"keep=0\r\n", false, std::nullopt},  // the newest run's archive is its undo's
        {"keep=10000\r\n", false, std::nullopt},
        {"keep=-1\r\n", false, std::nullopt},
        {"keep=+3\r\n", false, std::nullopt},
        {"keep=3x\r\n", false, std::nullopt},
        {"keep=\r\n", false, std::nullopt},
        {"keep=3.0\r\n", false, std::nullopt},
        {"keep=3\r\nkeep=3\r\n", false, std::nullopt},
        {"kepp=3\r\n", false, std::nullopt},  // misspelt: never a quiet "keep everything"
        {"keep=3\r\nconserva=2\r\n", false, std::nullopt},
        {"keep 3\r\n", false, std::nullopt},
        {"[sorvane]\r\nkeep=3\r\n", false, std::nullopt},
        {"keep=3\x01\r\n", false, std::nullopt},
        {"keep=3\rkeep=4\r\n", false, std::nullopt},
        {"; \xC3\x28\r\nkeep=3\r\n", false, std::nullopt},  // not UTF-8
        {"; " + std::string(kMaxProductSettingsBytes, 'x') + "\r\nkeep=3\r\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::wstring problem;
        const std::optional<ProductSettings> settings = ParseProductSettings(c.text, &problem);
        EXPECT_EQ(settings.has_value(), c.ok) << c.text.substr(0, 40);
        if (settings) {
            EXPECT_EQ(settings->keep, c.keep) << c.text;
        } else {
            EXPECT_FALSE(problem.empty());
        }
    }
}
