// The phase that moves the replaced product files into the backup tree: its
// attempts, and what it asks of the operator while a file is held.
#include <functional>

#include "AcquireProgramsControl.h"
#include "Error.h"
#include "UpdateProcedure.h"
#include "wait/WaitFixture.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The status line the phase sets while it works; the tests compare the operator's last status with
// it after a successful phase.
const wchar_t kTitle[] = L"Acquisizione Controllo Programmi in Aggiornamento";
// The status shown when the phase ends without control of the programs; StatusWasShown(kFailed) is
// expected exactly when the phase returns false.
const wchar_t kFailed[] = L"Controllo Programmi in Aggiornamento Non Riuscito";

using ProgramsControl = WaitFixture;

// With no file held, one attempt moves each file that both the package tree and the product have
// into the backup tree, keeping its relative path. Files only the package has, and files only the
// product has (keep.ini, Archivi), stay where they are.
TEST_F(ProgramsControl, FreeFilesMoveAtOnceWithoutTheWindow) {
    MakeTree(plan.UpdatingUnzippedFolder, {{L"a.dll", "new a"},
                                           {L"only-in-update.txt", "new"},
                                           {L"Morva2000\\prog.exe", "new prog"},
                                           {L"Morva2000\\Report\\r.rpt", "new r"},
                                           {L"NewFolder\\n.dll", "new n"}});
    // Snapshot of the package tree, to show below that the phase reads it and never changes it.
    const Tree update = ReadTree(plan.UpdatingUnzippedFolder);
    MakeTree(plan.MorvaFolder, {{L"a.dll", "old a"},
                                {L"Morva2000\\prog.exe", "old prog"},
                                {L"Morva2000\\keep.ini", "keep"},
                                {L"Morva2000\\Report\\r.rpt", "old r"},
                                {L"Archivi\\data.dbf", "data"}});

    // op has no onLockedFile handler here, and no file is held, so the first attempt must succeed.
    EXPECT_TRUE(AcquireProgramsControl(plan, op));

    EXPECT_TRUE(op.lockedFilesShown.empty());  // the window never showed
    EXPECT_EQ(ProductTree(), (Tree{{L"Archivi\\", "<dir>"},
                                   {L"Archivi\\data.dbf", "data"},
                                   {L"Morva2000\\", "<dir>"},
                                   {L"Morva2000\\Report\\", "<dir>"},
                                   {L"Morva2000\\keep.ini", "keep"}}));
    // only-in-update.txt and NewFolder are missing from the backup because the product has
    // neither, so nothing there was replaced.
    EXPECT_EQ(BackupTree(), (Tree{{L"a.dll", "old a"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\Report\\", "<dir>"},
                                  {L"Morva2000\\Report\\r.rpt", "old r"},
                                  {L"Morva2000\\prog.exe", "old prog"}}));
    EXPECT_EQ(ReadTree(plan.UpdatingUnzippedFolder), update);
    EXPECT_EQ(op.status, kTitle);
}

// The package and the product share no file, so nothing moves. The backup tree still gets the
// folders both trees have.
TEST_F(ProgramsControl, NothingToReplaceLeavesOnlyTheFoldersBothTreesHave) {
    MakeTree(plan.UpdatingUnzippedFolder, {{L"top.txt", "new"},
                                           {L"Morva2000\\new.exe", "new"},
                                           {L"Morva2000\\Sub\\x.dll", "new"},
                                           {L"Extra\\e.dll", "new"}});
    MakeTree(plan.MorvaFolder, {{L"Morva2000\\old.exe", "old"}, {L"Archivi\\", ""}});
    const Tree product = ProductTree();

    EXPECT_TRUE(AcquireProgramsControl(plan, op));

    EXPECT_EQ(ProductTree(), product);
    // Morva2000 is the only folder in both trees: Archivi is only in the product, and Sub and
    // Extra are only in the package.
    EXPECT_EQ(BackupTree(), (Tree{{L"Morva2000\\", "<dir>"}}));
}

// A file the backup tree already holds is not moved again, so the earlier copy is not overwritten.
// The other files still move.
TEST_F(ProgramsControl, AFileAlreadyInTheBackupTreeIsLeftInPlace) {
    MakeTree(plan.UpdatingUnzippedFolder, {{L"a.dll", "new"}, {L"Morva2000\\prog.exe", "new"}});
    MakeTree(plan.MorvaFolder, {{L"a.dll", "old a"}, {L"Morva2000\\prog.exe", "current"}});
    MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe", "saved earlier"}});

    EXPECT_TRUE(AcquireProgramsControl(plan, op));

    // The product keeps its current prog.exe, and the backup keeps "saved earlier".
    EXPECT_EQ(ProductTree(), (Tree{{L"Morva2000\\", "<dir>"}, {L"Morva2000\\prog.exe", "current"}}));
    EXPECT_EQ(BackupTree(), (Tree{{L"a.dll", "old a"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\prog.exe", "saved earlier"}}));
}

// Each backed-up file loses its read-only and system bits and keeps its hidden bit. For example,
// read-only|system|hidden becomes hidden.
TEST_F(ProgramsControl, ReadOnlyAndSystemBitsAreClearedOthersKept) {
    struct Case {
        const wchar_t* name;
        DWORD before, after;
    } cases[] = {
        {L"r.dll", attr::kReadOnly, 0},
        {L"s.dll", attr::kSystem, 0},
        {L"rsh.dll", attr::kReadOnly | attr::kSystem | attr::kHidden, attr::kHidden},
    };
    // All three files go into the same trees, and a single call to the phase handles them
    // together.
    for (const auto& c : cases) {
        MakeTree(plan.UpdatingUnzippedFolder, {{c.name, "new"}});
        MakeTree(plan.MorvaFolder, {{c.name, "old"}});
        File(Product(c.name)).SetAttributes(c.before);
    }

    EXPECT_TRUE(AcquireProgramsControl(plan, op));

    // The check is limited to these three bits, so any other attribute the move may add or keep is
    // ignored.
    const DWORD watched = attr::kReadOnly | attr::kSystem | attr::kHidden;
    for (const auto& c : cases)
        EXPECT_EQ(File(plan.BackupFolder + L"\\" + c.name).Attributes() & watched, c.after) << c.name;
}

// prog.exe is held until the second wait. The first two attempts fail and are shown; the third
// succeeds.
TEST_F(ProgramsControl, AHeldFileIsShownUntilItsProgramLetsGo) {
    const Tree files = {{L"a.dll", "a"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(plan.UpdatingUnzippedFolder, files);
    MakeTree(plan.MorvaFolder, files);
    HeldFile program(Product(L"Morva2000\\prog.exe"));
    bool otherFileStayed = false;
    // wait counts the times the held file is shown, starting at 1 after the first failed attempt.
    op.onLockedFile = [&](const std::wstring&, int wait) {
        // A held file fails the attempt before anything moves.
        if (wait == 1) otherFileStayed = IsFile(Product(L"a.dll"));
        if (wait == 2) program.Release();
        return WaitAnswer::None;
    };

    EXPECT_TRUE(AcquireProgramsControl(plan, op));

    // a.dll comes before Morva2000\prog.exe in walk order, yet it was still in the product at the
    // first wait. So a held file fails the attempt before any file moves.
    EXPECT_TRUE(otherFileStayed);
    // Shown after the first attempt, again after the second, closed after the third.
    EXPECT_EQ(op.lockedFilesShown, (std::vector<std::wstring>(2, Product(L"Morva2000\\prog.exe"))));
    EXPECT_FALSE(op.lockedWindowShown);
    // The locked-file window is closed once, after the attempt that succeeds.
    EXPECT_EQ(op.lockedWindowClosed, 1);
    EXPECT_EQ(ReadTree(plan.BackupFolder), (Tree{{L"a.dll", "a"},
                                                 {L"Morva2000\\", "<dir>"},
                                                 {L"Morva2000\\prog.exe", "prog"}}));
    EXPECT_EQ(op.status, kTitle);
}

// z.dll is shown first, although "Morva2000" sorts before it by name.
TEST_F(ProgramsControl, TwoHeldFilesAreShownInWalkOrder) {
    // Files of a folder come before its subfolders, whatever their names.
    const Tree files = {{L"z.dll", "z"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(plan.UpdatingUnzippedFolder, files);
    MakeTree(plan.MorvaFolder, files);
    HeldFile first(Product(L"z.dll"));
    HeldFile second(Product(L"Morva2000\\prog.exe"));
    // Each file is let go when it is the one shown, so each is shown exactly once and the order of
    // the list is the walk order.
    op.onLockedFile = [&](const std::wstring& shown, int) {
        if (shown == Product(L"z.dll")) first.Release();
        if (shown == Product(L"Morva2000\\prog.exe")) second.Release();
        return WaitAnswer::None;
    };

    EXPECT_TRUE(AcquireProgramsControl(plan, op));

    EXPECT_EQ(op.lockedFilesShown,
              (std::vector<std::wstring>{Product(L"z.dll"), Product(L"Morva2000\\prog.exe")}));
    EXPECT_EQ(BackupTree(), (Tree{{L"z.dll", "z"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\prog.exe", "prog"}}));
}

// Whatever the answer, the held file is shown once and the window is closed once. Only GiveUp gets
// one more attempt, and that attempt wins only if the program has let go. Closed ends the phase
// false at once.
TEST_F(ProgramsControl, GivingUpEndsFalseUnlessTheNextAttemptSucceeds) {
    struct Case {
        const char* name;
        bool freedFirst;
        WaitAnswer answer;
        bool expected;
    } cases[] = {
        {"Rinuncia", false, WaitAnswer::GiveUp, false},
        {"close box or Alt+F4", false, WaitAnswer::Closed, false},
        {"Rinuncia just after the program let go", true, WaitAnswer::GiveUp, true},
        // Closed is giving up at once, with no further attempt.
        {"closed just after the program let go", true, WaitAnswer::Closed, false},
    };
    const Tree files = {{L"a.dll", "a"}, {L"Morva2000\\prog.exe", "prog"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from fresh package and run folders; MakeTree below writes the product's
        // files again.
        DeleteTreeIfAny(plan.UpdatingUnzippedFolder);
        DeleteTreeIfAny(plan.RunFolder);
        MakeTree(plan.UpdatingUnzippedFolder, files);
        MakeTree(plan.MorvaFolder, files);
        // The read-only bit on a.dll shows that attributes are cleared at the first attempt, even
        // in the cases that fail.
        File(Product(L"a.dll")).SetAttributes(attr::kReadOnly);
        HeldFile program(Product(L"Morva2000\\prog.exe"));
        RecordingOperator fresh;
        fresh.onLockedFile = [&](const std::wstring&, int) {
            if (c.freedFirst) program.Release();
            return c.answer;
        };

        const bool result = AcquireProgramsControl(plan, fresh);
        // The hold ends here in every case, before the next case rebuilds the product; in the
        // freed cases the handler already released it.
        program.Release();

        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(fresh.lockedFilesShown.size(), 1u);
        EXPECT_EQ(fresh.lockedWindowClosed, 1);
        // When the phase fails, both files are still in the product, so nothing stays moved aside.
        EXPECT_EQ(fresh.StatusWasShown(kFailed), !c.expected);
        EXPECT_EQ(IsFile(Product(L"a.dll")), !c.expected);
        EXPECT_EQ(IsFile(Product(L"Morva2000\\prog.exe")), !c.expected);
        // Cleared at the first attempt, whatever the outcome.
        const std::wstring a = c.expected ? plan.BackupFolder + L"\\a.dll" : Product(L"a.dll");
        EXPECT_EQ(File(a).Attributes() & attr::kReadOnly, 0u);
    }
}

// Nothing holds prog.exe, but a folder of the same name in the backup tree makes its move fail.
// That failure is shown like a held file, and any file already moved in the attempt is put back.
TEST_F(ProgramsControl, AFailedMoveIsShownWithTheOtherFilesBackInPlace) {
    const Tree files = {{L"a.dll", "a"}, {L"b.dll", "b"}, {L"Morva2000\\prog.exe", "prog"}};
    MakeTree(plan.UpdatingUnzippedFolder, files);
    MakeTree(plan.MorvaFolder, files);
    // A folder of the file's name in the way: the file is free, but cannot move.
    MakeTree(plan.BackupFolder, {{L"Morva2000\\prog.exe\\", ""}});
    const Tree product = ProductTree();
    // Giving up at the first showing leaves exactly one failed attempt.
    op.onLockedFile = [](const std::wstring&, int) { return WaitAnswer::GiveUp; };

    EXPECT_FALSE(AcquireProgramsControl(plan, op));

    EXPECT_EQ(op.lockedFilesShown, std::vector<std::wstring>{Product(L"Morva2000\\prog.exe")});
    EXPECT_EQ(ProductTree(), product);
    // a.dll and b.dll are not in the backup tree, so any earlier move in the attempt was undone;
    // only the folders remain.
    EXPECT_EQ(BackupTree(), (Tree{{L"Morva2000\\", "<dir>"}, {L"Morva2000\\prog.exe\\", "<dir>"}}));
}

// A list of the caller's own, with no package tree at all: a folder of the
// list that the product has is made in the backup tree even when nothing
// moves into it, the folders on the way to a listed file are made, and what
// the product lacks is passed over.
TEST_F(ProgramsControl, AListOfItsOwnMovesAsideWhatItNames) {
    // Vuota is an empty folder, used to show that a listed folder is made in the backup tree even
    // when no file moves into it.
    MakeTree(plan.MorvaFolder, {{L"a.dll", "old a"},
                                {L"Morva2000\\prog.exe", "old prog"},
                                {L"Morva2000\\Report\\r.rpt", "old r"},
                                {L"Morva2000\\keep.ini", "keep"},
                                {L"Vuota\\", ""}});
    // An entry with true names a folder. manca.dll, Nuova and Nuova\n.dll are not in the product
    // and are passed over, so Nuova is never made in the backup tree.
    const std::vector<RelativeEntry> aside = {{L"a.dll"},
                                              {L"manca.dll"},
                                              {L"Vuota", true},
                                              {L"Morva2000\\prog.exe"},
                                              {L"Morva2000\\Report\\r.rpt"},
                                              {L"Nuova", true},
                                              {L"Nuova\\n.dll"}};

    EXPECT_TRUE(AcquireProgramsControl(plan, aside, op));

    // This form of the phase never makes the unzipped package folder.
    EXPECT_FALSE(IsFolder(plan.UpdatingUnzippedFolder));
    // Vuota stays in the product as well; only its counterpart is added to the backup tree.
    EXPECT_EQ(ProductTree(), (Tree{{L"Morva2000\\", "<dir>"},
                                   {L"Morva2000\\Report\\", "<dir>"},
                                   {L"Morva2000\\keep.ini", "keep"},
                                   {L"Vuota\\", "<dir>"}}));
    EXPECT_EQ(BackupTree(), (Tree{{L"a.dll", "old a"},
                                  {L"Morva2000\\", "<dir>"},
                                  {L"Morva2000\\Report\\", "<dir>"},
                                  {L"Morva2000\\Report\\r.rpt", "old r"},
                                  {L"Morva2000\\prog.exe", "old prog"},
                                  {L"Vuota\\", "<dir>"}}));
    EXPECT_EQ(op.status, kTitle);
}

// A link in the product on the way to a listed file, with no folder of the
// list naming it: nothing is moved through it, and the run does not go on.
TEST_F(ProgramsControl, AListedFileBehindALinkEndsTheRunWithNothingMoved) {
    // The list names a file reached through a symbolic link inside the product. The phase throws,
    // and no listed file moves, not even a.dll, which comes first in the list.
    TempDir elsewhere(L"elsewhere");
    MakeTree(elsewhere.Path(), {{L"dati.dbf", "someone else's"}});
    MakeTree(plan.MorvaFolder, {{L"a.dll", "old a"}});
    const std::string link = UnixPath(plan.MorvaFolder) + "/Collegata";
    ASSERT_EQ(RunLinuxCommand("ln -s '" + UnixPath(elsewhere.Path()) + "' '" + link + "'"), 0);
    const std::vector<RelativeEntry> aside = {{L"a.dll"}, {L"Collegata\\dati.dbf"}};

    // This case ends with an exception, not a false return.
    EXPECT_THROW(AcquireProgramsControl(plan, aside, op), RuntimeError);

    RunLinuxCommand("rm -f '" + link + "'");
    // The file behind the link is unchanged and still in the linked folder.
    EXPECT_EQ(ReadTree(elsewhere.Path()), (Tree{{L"dati.dbf", "someone else's"}}));
    EXPECT_TRUE(IsFile(Product(L"a.dll")));
}

// The procedure around the phase, with every other phase standing in.
class RunWithOtherPhasesDone : public UpdatePhases {
public:
    // Every other phase reports success without doing anything, so only the real program-control
    // phase and the real restore act on the files.
    RunWithOtherPhasesDone() : UpdatePhases(ftp_, false) {}
    bool AccessFtpServer(const RunPlan&, Operator&) override { return true; }
    bool DownloadPackage(const RunPlan&, Operator&) override { return true; }
    bool ExtractPackage(const RunPlan&, Operator&) override { return true; }
    bool ArchiveReplacedPrograms(const RunPlan&, Operator&, const std::function<void()>&,
                                 std::vector<ArchivedFile>&) override {
        // Records that the run got as far as archiving, which a failed control phase must prevent.
        return archived = true;
    }
    IntegrationResult IntegrateUpdate(const RunPlan&, Operator&,
                                      const std::function<void()>&) override {
        return {true, true};
    }
    bool MoveBackupIntoProduct(const std::wstring& morvaFolder, const std::wstring& backupFolder, Operator& op,
                               std::wstring* failedFile) override {
        // Counts each restore of the backup into the product, then does the real move so the
        // product ends as it began.
        ++closings;
        return UpdatePhases::MoveBackupIntoProduct(morvaFolder, backupFolder, op, failedFile);
    }
    bool archived = false;
    int closings = 0;

private:
    FtpComponent ftp_;
};

// b.dll is held, and once it is shown a.dll is protected. The next lock test of a.dll then fails
// with an error instead of finding a hold, and the run takes the restore path.
TEST_F(ProgramsControl, ALockTestErrorDuringTheWaitTakesTheRestorePath) {
    RunWithOtherPhasesDone run;
    const Tree files = {{L"a.dll", "a"}, {L"b.dll", "b"}};
    MakeTree(plan.UpdatingUnzippedFolder, files);
    MakeTree(plan.MorvaFolder, files);
    const Tree product = ProductTree();
    WriteProtectedFile protection(Product(L"a.dll"));
    HeldFile program(Product(L"b.dll"));
    op.onLockedFile = [&](const std::wstring& shown, int) {
        // From now on the lock test of a.dll, which comes first, fails
        // with "access denied": no hold, an error.
        if (shown == Product(L"b.dll")) protection.Protect();
        return WaitAnswer::None;
    };

    EXPECT_EQ(RunPackageUpdate(plan, run, op), UpdateOutcome::Restored);

    ASSERT_EQ(op.messages.size(), 1u);
    // The message begins with the Windows error code 5, access denied, and names a.dll.
    EXPECT_EQ(op.messages[0].text.rfind(L"5 ", 0), 0u) << op.messages[0].text;
    EXPECT_NE(op.messages[0].text.find(Product(L"a.dll")), std::wstring::npos);
    EXPECT_TRUE(op.StatusWasShown(L"Ripristino Aggiornamento"));
    // The run never reached archiving, and the restore ran once.
    EXPECT_FALSE(run.archived);
    EXPECT_EQ(run.closings, 1);
    EXPECT_EQ(op.lockedWindowClosed, 1);
    // b.dll is let go before the product is read back, because ReadTree reads each file's
    // contents.
    program.Release();
    EXPECT_EQ(ProductTree(), product);
}

}  // namespace
