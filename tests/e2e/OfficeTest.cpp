// The program in an office, end to end under Wine: one program folder that
// serves two products, a share mapped with other letters, workstations whose
// clocks differ, people who touch a run folder after a stop, a package that
// brings a file of the program's own or is made one folder too high, a lock
// file nobody can open, and a standard user's program folder in Program
// Files.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include <windows.h>

#include "Error.h"
#include "FileSystem.h"
#include "PrivateFolder.h"
#include "Process.h"
#include "RunLock.h"
#include "ScopeExit.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::wregex kStampName(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(\.(zip|txt|log))?\\?)");
const std::wregex kArchive(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)");
const std::wregex kLog(LR"((.*\\)?Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)");


// The product without what runs leave beside it: run folders and what lies
// in them, archives, lists, logs and the last-installed record.
Tree ProductOf(Tree tree) {
    for (auto it = tree.begin(); it != tree.end();) {
        const std::wstring top = it->first.substr(0, it->first.find(L'\\') + 1);
        const bool own = std::regex_match(top, kStampName) || std::regex_match(it->first, kStampName) ||
                         it->first == L"sorvane-ultimo-aggiornamento.txt";
        it = own ? tree.erase(it) : std::next(it);
    }
    return tree;
}

std::set<std::wstring> Archives(const std::wstring& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : ReadTree(folder))
        if (std::regex_match(entry.first, kArchive)) names.insert(entry.first);
    return names;
}

std::vector<std::wstring> RunFolders(const std::wstring& product) {
    std::vector<std::wstring> folders;
    for (const ListedEntry& entry : Folder(product).List().folders)
        if (std::regex_match(entry.name, kStampName)) folders.push_back(product + entry.name);
    return folders;
}

class Office : public ::testing::Test {
protected:
    void SetUp() override {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        MakeTree(packageTree.Path(), kPackage);
        MakePackage();
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane-crashtest.exe", appDir / L"sorvane.exe");
        PlaceArchiver(appDir.Path());
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
    }

    void MakePackage() {
        DeleteFileW((serverRoot / L"AGGIORNA.zip").c_str());
        const DWORD code = ZipFolder(packageTree.Path(), serverRoot / L"AGGIORNA.zip");
        ASSERT_EQ(code, 0u);
    }

    // Starts "sorvane.exe <arguments>" from the program folder, with the
    // environment variables `environment` (name, value) for that program alone.
    UniqueHandleNull StartSilently(const std::wstring& arguments,
                                   const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
        std::vector<std::wstring> saved;
        for (const auto& [name, value] : environment) {
            saved.push_back(EnvironmentVariable(name.c_str()));
            SetEnvironmentVariableW(name.c_str(), value.c_str());
        }
        StartOptions options;
        options.currentDirectory = appDir.Path();
        UniqueHandleNull process = StartProcess(L"\"" + appDir.Path() + L"\\sorvane.exe\" " + arguments, options);
        for (size_t i = 0; i < environment.size(); ++i)
            SetEnvironmentVariableW(environment[i].first.c_str(), saved[i].empty() ? nullptr : saved[i].c_str());
        return process;
    }

    static DWORD ExitCodeOf(const UniqueHandleNull& process) {
        WaitForSingleObject(process.get(), 180000);
        DWORD code = 999;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }

    DWORD RunSilently(const std::wstring& arguments,
                      const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
        return ExitCodeOf(StartSilently(arguments, environment));
    }

    // The logs in `folder` (the program's, or a product's), joined; taken away
    // with `take`, so that the next call reads only what came after.
    static std::string Logs(const std::wstring& folder, bool take = true) {
        std::string text;
        // Listed first: the lock files there cannot be read while held.
        for (const ListedEntry& file : Folder(folder).List().files) {
            if (!std::regex_match(file.name, kLog)) continue;
            const std::wstring path = FileSystem().BuildPath(folder, file.name);
            text += ReadFileBytes(path);
            if (take) DeleteFileW(path.c_str());
        }
        return text;
    }

    // An update at this workstation's clock, or at one in the time zone
    // `timeZone` (a Unix TZ: Wine takes the local time from it when the
    // program starts): the archive it left.
    std::wstring Update(const std::string& timeZone = "") {
        const std::set<std::wstring> before = Archives(q);
        if (timeZone.empty())
            EXPECT_EQ(RunSilently(L"/silent"), 0u) << Logs(appDir.Path(), false);
        else
            EXPECT_EQ(RunLinuxCommand("cd '" + UnixPath(appDir.Path()) + "' && TZ=" + timeZone +
                                      " wine sorvane.exe /silent"),
                      0)
                << Logs(appDir.Path(), false);
        std::wstring made;
        for (const std::wstring& archive : Archives(q))
            if (!before.count(archive)) made = archive;
        return made;
    }

    std::wstring AppTemp() const { return appDir / L"~Temp"; }

    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    TempDir packageTree{L"pacchetto"};
    std::wstring q;
    std::unique_ptr<FtpServer> server;
};

bool IsToken(const std::wstring& text) {
    return text.size() == 32 && text.find_first_not_of(L"0123456789abcdef") == std::wstring::npos;
}

}  // namespace

// One program folder, two products. While a run on Q: waits for a held file,
// a second run from the same program folder on R:, an update or an undo of
// an archive anyone on R: could have placed there, is refused with exit 1
// and the product being updated named; nothing of R: changes, and the run
// on Q: then installs its own package, whole.
TEST_F(Office, OneRunAtATimePerProgramFolderWhateverTheProduct) {
    TempDir other(L"altro");
    MakeTree(other.Path(), {{L"Morva2000\\prog.exe", "R's prog"}, {L"Archivi\\dati.dbf", "R's data"}});
    MappedDrive r(L'R', other.Path());
    WriteFileBytes(r.Root() + L"Morva_2026-01-01_00-00-00.zip", "placed by a user of R:");
    const Tree rBefore = ReadTree(r.Root());

    auto held = std::make_unique<HeldFile>(q + L"Morva2000\\prog.exe");
    UniqueHandleNull first = StartSilently(L"/silent /folder:Q: /wait:5");
    // The first run holds both locks once its journal exists, and waits at the held file.
    ASSERT_TRUE(WaitUntil([&] { return !RunFolders(q).empty() && IsFile(RunFolders(q).front() + L"\\journal.txt"); },
                          60000));
    const std::optional<LockNote> programNote = ReadLockNote(ProgramFolderLockPath(appDir.Path()));
    const std::optional<LockNote> productNote = ReadLockNote(ProductLockPath(q));
    ASSERT_TRUE(programNote && productNote);
    EXPECT_EQ(programNote->product, L"Q:\\");
    EXPECT_TRUE(IsToken(programNote->token));
    EXPECT_EQ(productNote->token, programNote->token);

    for (const wchar_t* arguments : {L"/silent /folder:R: /wait:0",
                                     L"/silent /folder:R: /restore:Morva_2026-01-01_00-00-00.zip"}) {
        SCOPED_TRACE(Narrow(arguments));
        EXPECT_EQ(RunSilently(arguments), 1u);
        EXPECT_EQ(ReadTree(r.Root()), rBefore);
        const std::string log = Logs(appDir.Path());
        EXPECT_NE(log.find("Dalla cartella del programma"), std::string::npos) << log;
        EXPECT_NE(log.find("della cartella Q:\\"), std::string::npos) << log;
        EXPECT_NE(log.find("codice di uscita: 1"), std::string::npos) << log;
    }

    held.reset();
    EXPECT_EQ(ExitCodeOf(first), 0u) << Logs(q, false);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_EQ(ReadTree(r.Root()), rBefore);
    EXPECT_FALSE(IsFile(ProgramFolderLockPath(appDir.Path())));
}

// A run stopped dead, then whatever someone did meanwhile, then the next
// start (stopped right after it has put the product in order, as the crash
// sweep does): the product exactly as before the update, the run folder
// gone, whichever letter the next start knows the folder by. Never "as
// before" with a difference.
TEST_F(Office, RecoveryFromAnotherLetterAndAfterOtherHands) {
    struct Case {
        const char* name;
        const wchar_t* stopAfter;
        wchar_t letter;  // the next start's drive for the same folder
        std::function<void(const std::wstring& runFolder)> meanwhile;
        Tree expected;
    };
    Tree withColleaguesFile = ProductBefore();
    withColleaguesFile[L"Morva2000\\nuovo\\"] = "<dir>";
    withColleaguesFile[L"Morva2000\\nuovo\\extra.dll"] = "a colleague's own";
    const Case cases[] = {
        {"started again as M:", L"integration-begun", L'M', {}, ProductBefore()},
        {"a file removed from Backup", L"archive-verified", L'Q',
         [](const std::wstring& run) { DeleteFileW((run + L"\\Backup\\Morva2000\\prog.exe").c_str()); }, ProductBefore()},
        {"a file changed in Backup", L"archive-verified", L'Q',
         [](const std::wstring& run) { WriteFileBytes(run + L"\\Backup\\Morva2000\\prog.exe", "tampered"); },
         ProductBefore()},
        {"a file added to Backup", L"archive-verified", L'Q',
         [](const std::wstring& run) { MakeTree(run + L"\\Backup", {{L"Morva2000\\intruso.dll", "not ours"}}); },
         ProductBefore()},
        {"a colleague's file at an added path", L"integration-begun", L'Q',
         [&](const std::wstring&) { MakeTree(q, {{L"Morva2000\\nuovo\\extra.dll", "a colleague's own"}}); },
         withColleaguesFile},
    };
    MappedDrive m(L'M', q);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        DeleteTreeIfAny(AppTemp());
        ASSERT_EQ(RunSilently(L"/silent", {{L"SORVANE_TEST_STOP_AFTER_STEP", c.stopAfter}}), 99u);
        const std::vector<std::wstring> runs = RunFolders(q);
        ASSERT_EQ(runs.size(), 1u);
        if (c.meanwhile) c.meanwhile(runs.front());

        const std::wstring folder = std::wstring(1, c.letter) + L":";
        EXPECT_EQ(RunSilently(L"/silent /folder:" + folder, {{L"SORVANE_TEST_STOP_IN_FOLDER", AppTemp()}}), 99u);
        EXPECT_EQ(ProductOf(ReadTree(q)), c.expected);
        EXPECT_TRUE(RunFolders(q).empty());
        const std::string log = Logs(q);
        EXPECT_NE(log.find("esito: ripristinato, Programmi Morva come prima"), std::string::npos) << log;
        Logs(appDir.Path());
    }
}

// Two updates, the second from a workstation whose clock is five hours
// behind: its stamp is the earlier one, but it is the most recent update.
// Its undo is the one allowed, and brings back the first update's files; the
// first's is refused, naming the second.
TEST_F(Office, TheMostRecentUpdateIsTheLastNumberedNotTheLatestClock) {
    const std::wstring first = Update();
    MakeTree(packageTree.Path(), {{L"Morva2000\\prog.exe", "the second update's prog"}});
    MakePackage();
    const std::wstring second = Update("Etc/GMT+5");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    ASSERT_LT(second, first) << "the second workstation's clock was not behind";
    Logs(q);

    EXPECT_EQ(RunSilently(L"/silent /restore:" + first), 1u);
    const std::string refusal = Logs(appDir.Path());
    EXPECT_NE(refusal.find(Narrow(second)), std::string::npos) << refusal;

    EXPECT_EQ(RunSilently(L"/silent /restore:" + second), 0u) << Logs(q, false);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
}

// A package that brings an entry of the program's own at its top is refused
// before anything moves: the run would wait on its own lock, or overwrite
// its own records.
TEST_F(Office, APackageHoldingAReservedNameIsRefusedBeforeAnythingMoves) {
    for (const wchar_t* name : {L"sorvane.lock", L"SORVANE-sequenza.txt", L"Morva_2026-01-01_00-00-00.zip"}) {
        SCOPED_TRACE(Narrow(name));
        MakeTree(packageTree.Path(), {{name, "from the package"}});
        MakePackage();
        EXPECT_EQ(RunSilently(L"/silent"), 1u);
        EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
        EXPECT_TRUE(RunFolders(q).empty());
        const std::string log = Logs(q);
        EXPECT_NE(log.find("contiene " + Narrow(name)), std::string::npos) << log;
        DeleteFileW((packageTree / name).c_str());
    }
}

// A package is laid over the product folder as it is made: each entry at its
// top must be one the product holds. One zipped a folder too high, or one
// that brings a file the product lacks at its top, is refused before
// anything moves, the entry named, exit 1 as for any package refused; a file
// at the top that the product holds is installed.
TEST_F(Office, APackagesTopHoldsOnlyWhatTheProductDoes) {
    Tree withFile = kPackage;
    withFile[L"Leggimi.txt"] = "read me, new";
    const struct {
        const char* name;
        Tree package;
        bool productHasFile;
        DWORD exitCode;
        const char* named;  // the entry the refusal names
    } cases[] = {
        {"zipped one folder too high", {{L"stage\\Morva2000\\Contab.exe", "new Contab"}}, false, 1, "stage"},
        {"a file the product lacks", withFile, false, 1, "Leggimi.txt"},
        {"a file the product holds", withFile, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        if (c.productHasFile) MakeTree(q, {{L"Leggimi.txt", "read me"}});
        const Tree before = ProductOf(ReadTree(q));
        DeleteTreeIfAny(packageTree.Path());
        MakeTree(packageTree.Path(), c.package);
        MakePackage();
        DeleteTreeIfAny(AppTemp());

        EXPECT_EQ(RunSilently(L"/silent"), c.exitCode);
        const std::string log = Logs(q);
        if (c.named) {
            EXPECT_EQ(ProductOf(ReadTree(q)), before);
            EXPECT_TRUE(RunFolders(q).empty());
            EXPECT_NE(log.find("Il pacchetto AGGIORNA.zip contiene " + std::string(c.named) + ", che nella "),
                      std::string::npos)
                << log;
        } else {
            Tree after = ProductAfter();
            after[L"Leggimi.txt"] = "read me, new";
            EXPECT_EQ(ProductOf(ReadTree(q)), after) << log;
        }
    }
}

// A standard user's program folder, Program Files: nobody can write into it,
// root included (a read-only bind mount). The run's scratch folders, the
// program folder's lock and the log of a run that never started go to the
// account's LOCALAPPDATA\sorvane; when another user could change that
// folder (here: open to everyone), to the account's own folder in
// ProgramData\sorvane, and the log says why; when neither can serve,
// nothing runs (exit 3) and the "/log:" copy says why. The archiver is
// still the one beside the program. (Under Wine every process is one user:
// what another user could do is shown by the Unix mode Wine reads as an
// entry for Everyone, not by a second user.)
TEST_F(Office, AStandardUsersProgramFolderThatCannotBeWritten) {
    TempDir programData(L"programdata"), localAppData(L"localappdata"), logs(L"registri");
    const std::vector<std::pair<std::wstring, std::wstring>> places = {{L"ProgramData", programData.Path()},
                                                                       {L"LOCALAPPDATA", localAppData.Path()}};
    const std::wstring userScratch = localAppData / L"sorvane",
                       machineScratch = programData / (L"sorvane\\" + CurrentAccountSid());
    const ReadOnlyFolder programFolder(appDir.Path());  // unmounted before the folders go

    // While the run waits at a held file, its lock and its package lie in
    // the account's LOCALAPPDATA.
    auto held = std::make_unique<HeldFile>(q + L"Morva2000\\prog.exe");
    UniqueHandleNull run = StartSilently(L"/silent /wait:5", places);
    ASSERT_TRUE(WaitUntil([&] { return !RunFolders(q).empty() && IsFile(RunFolders(q).front() + L"\\journal.txt"); },
                          60000));
    const std::optional<LockNote> note = ReadLockNote(ProgramFolderLockPath(userScratch));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->product, L"Q:\\");
    EXPECT_TRUE(IsFile(userScratch + L"\\~Temp\\AGGIORNA.zip"));
    held.reset();
    EXPECT_EQ(ExitCodeOf(run), 0u) << Logs(q, false);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    EXPECT_FALSE(IsFolder(userScratch + L"\\~Temp"));
    const std::string log = Logs(q);
    EXPECT_NE(log.find("file di lavoro in: " + Narrow(userScratch)), std::string::npos) << log;
    EXPECT_EQ(log.find("cartella non usata"), std::string::npos) << log;

    // A run that never starts: its log beside the scratch folders.
    EXPECT_EQ(RunSilently(L"/silent /folder:Q:\\manca", places), 3u);
    const std::string refused = Logs(userScratch);
    EXPECT_NE(refused.find("codice di uscita: 3"), std::string::npos) << refused;

    // LOCALAPPDATA's folder open to everyone: passed over, and told.
    ASSERT_EQ(RunLinuxCommand("chmod 777 '" + UnixPath(userScratch) + "'"), 0);
    q = EmptyQDrive();
    MakeTree(q, kProduct);
    EXPECT_EQ(RunSilently(L"/silent", places), 0u) << Logs(q, false);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductAfter());
    const std::string machineLog = Logs(q);
    EXPECT_NE(machineLog.find("file di lavoro in: " + Narrow(machineScratch)), std::string::npos) << machineLog;
    EXPECT_NE(machineLog.find("cartella non usata per i file di lavoro: " + Narrow(userScratch) +
                              " (altri utenti possono modificarla"),
              std::string::npos)
        << machineLog;
    EXPECT_TRUE(IsFolder(machineScratch));
    EXPECT_FALSE(IsFolder(machineScratch + L"\\~Temp"));

    // Neither can serve: nothing runs, the product is as it was.
    ASSERT_EQ(RunLinuxCommand("chmod 777 '" + UnixPath(machineScratch) + "'"), 0);
    q = EmptyQDrive();
    MakeTree(q, kProduct);
    const std::wstring copy = logs / L"notte.log";
    EXPECT_EQ(RunSilently(L"/silent /log:" + copy, places), 3u);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
    EXPECT_TRUE(RunFolders(q).empty());
    const std::string told = ReadFileBytes(copy);
    EXPECT_NE(told.find("Nessuna cartella può accogliere i file di lavoro del programma."), std::string::npos) << told;
    EXPECT_NE(told.find(Narrow(machineScratch) + ": altri utenti possono modificarla"), std::string::npos) << told;
    EXPECT_NE(told.find("codice di uscita: 3"), std::string::npos) << told;
}

// A lock file that nobody can open (an immutable file: root under Wine opens
// even a read-only one) is no run going on: its own message and log line,
// exit 2, nothing changed.
TEST_F(Office, ALockFileThatCannotBeOpenedIsToldApartFromARunGoingOn) {
    for (const std::wstring& lock : {ProductLockPath(q), ProgramFolderLockPath(appDir.Path())}) {
        SCOPED_TRACE(Narrow(lock));
        WriteFileBytes(lock, "");
        ASSERT_EQ(RunLinuxCommand("chattr +i '" + UnixPath(lock) + "'"), 0);
        ScopeExit release([&] {
            RunLinuxCommand("chattr -i '" + UnixPath(lock) + "'");
            DeleteFileW(lock.c_str());
        });
        EXPECT_EQ(RunSilently(L"/silent"), 2u);
        EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
        const std::string log = Logs(appDir.Path());
        EXPECT_NE(log.find("Il file di blocco " + Narrow(lock)), std::string::npos) << log;
        EXPECT_NE(log.find("file di blocco non utilizzabile"), std::string::npos) << log;
        EXPECT_EQ(log.find("Un altro aggiornamento"), std::string::npos) << log;
        EXPECT_NE(log.find("codice di uscita: 2"), std::string::npos) << log;
    }
}

// An update made on Q: is undone from a workstation that maps the folder as
// M:; its archive and list copied into another product are no archive of
// that product, and are refused there.
TEST_F(Office, AnUpdateIsUndoneUnderAnotherLetterAndNowhereElse) {
    const std::wstring archive = Update();
    ASSERT_FALSE(archive.empty());
    const std::wstring list = archive.substr(0, archive.size() - 4) + L".txt";

    TempDir other(L"altro");
    MakeTree(other.Path(), {{L"Morva2000\\prog.exe", "R's prog"}, {L"Archivi\\dati.dbf", "R's data"}});
    MappedDrive r(L'R', other.Path());
    FileSystem().CopyFile(q + archive, r.Root() + archive);
    FileSystem().CopyFile(q + list, r.Root() + list);
    const Tree rBefore = ReadTree(r.Root());
    EXPECT_EQ(RunSilently(L"/silent /folder:R: /restore:" + archive), 1u);
    EXPECT_EQ(ReadTree(r.Root()), rBefore);
    const std::string refusal = Logs(appDir.Path());
    EXPECT_NE(refusal.find("un'altra cartella"), std::string::npos) << refusal;

    MappedDrive m(L'M', q);
    EXPECT_EQ(RunSilently(L"/silent /folder:M: /restore:" + archive), 0u) << Logs(q, false);
    EXPECT_EQ(ProductOf(ReadTree(q)), ProductBefore());
}
