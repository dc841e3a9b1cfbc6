// The run button and the update procedure's paths, with phases whose results
// the test sets.
#include <gtest/gtest.h>

#include <map>

#include "app/frmMain.h"
#include "platform/Error.h"
#include "tests/support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Replaces the seven phases of frmMain so each one logs its name, runs the hook, and then throws
// or returns the result the test set; the server address points at port 1.
class StubbedForm : public frmMain {
public:
    StubbedForm(OperatorView& view, const std::wstring& appFolder)
        : frmMain(view, L"127.0.0.1:1", appFolder) {}

    std::map<std::string, bool> results;      // missing: true
    std::string throwIn;                       // phase that raises an error
    // Phase names in call order, compared whole against the expected sequences.
    std::vector<std::string> calls;
    // Runs inside every phase, so a test can probe the form while the run is still under way.
    std::function<void()> duringPhase;

    bool AccessFtpServer() override { return Run("AccessFtpServer"); }
    bool DownloadPackage() override { return Run("DownloadPackage"); }
    bool ExtractPackage() override { return Run("ExtractPackage"); }
    bool AcquireProgramsControl() override { return Run("AcquireProgramsControl"); }
    bool ArchiveReplacedPrograms() override { return Run("ArchiveReplacedPrograms"); }
    bool IntegrateUpdate() override { return Run("IntegrateUpdate"); }
    bool CloseUpdate() override { return Run("CloseUpdate"); }

private:
    // Order: record, hook, throw, result. A phase that throws is therefore still recorded, and the
    // hook still runs.
    bool Run(const std::string& name) {
        calls.push_back(name);
        if (duringPhase) duringPhase();
        // ERROR_ACCESS_DENIED is Win32 error 5, which is why the shown message must start with "5
        // ".
        if (throwIn == name) ThrowError(ERROR_ACCESS_DENIED, L"Q:\\Morva2000\\prog.exe");
        auto it = results.find(name);
        return it == results.end() || it->second;
    }
};

// The exact order of a full run; tests compare the recorded calls against prefixes of it.
const std::vector<std::string> kAllPhases = {
    "AccessFtpServer",         "DownloadPackage", "ExtractPackage", "AcquireProgramsControl",
    "ArchiveReplacedPrograms", "IntegrateUpdate", "CloseUpdate"};

class Procedure : public ::testing::Test {
protected:
    // The archiver is placed because without it no run starts at all, as the last test shows.
    void SetUp() override {
        PlaceArchiver(appDir.Path());
        MakeTree(product.Path(), {{L"Morva2000\\", ""}, {L"Archivi\\", ""}});
        Prepare(form, view);
    }

    // The settings a derivation would have left; the boxes play no part here.
    void Prepare(StubbedForm& f, RecordingView& v) {
        f.Fso = std::make_unique<FileSystem>();
        f.TempFolder = appDir / L"~Temp";
        // The trailing backslash matches the form in which the folder is kept.
        f.MorvaFolder = product.Path() + L"\\";
        f.UpdatingZipName = L"AGGIORNA.zip";
        v.Attach(nullptr);
    }

    std::vector<std::wstring> Messages() const {
        std::vector<std::wstring> texts;
        for (const auto& m : view.messages) texts.push_back(m.text);
        return texts;
    }

    bool StatusWasShown(const std::wstring& text) const {
        return std::find(view.statusHistory.begin(), view.statusHistory.end(), text) !=
               view.statusHistory.end();
    }

    // Members are built in declaration order, so both folders and the view exist before `form`
    // takes the app path and the view reference.
    TempDir appDir{L"app"};
    TempDir product{L"prodotto"};
    RecordingView view;
    StubbedForm form{view, appDir.Path()};
};

}  // namespace

TEST_F(Procedure, EveryPhaseSucceeds) {
    bool refusedToClose = false;
    // The flag is overwritten at every phase, so the check reads what closing reported during
    // CloseUpdate, the last phase.
    form.duringPhase = [&] { refusedToClose = form.Form_QueryUnload(); };
    form.cmdExec_Click();
    EXPECT_EQ(form.calls, kAllPhases);
    EXPECT_TRUE(refusedToClose);
    EXPECT_TRUE(StatusWasShown(L"Finalizzazione Aggiornamento"));
    EXPECT_TRUE(StatusWasShown(L"Finalizzazione Aggiornamento Terminata"));
    EXPECT_EQ(view.status, L"");
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                              L"Confermi l'aggiornamento dei Programmi Morva dal sito FTP?",
                              L"Procedura terminata"}));
    // Yes/No with the second button, No, as the default.
    EXPECT_EQ(view.messages[0].buttons, static_cast<UINT>(MB_YESNO | MB_DEFBUTTON2));
    EXPECT_EQ(view.messages[1].buttons, static_cast<UINT>(MB_OK));
    EXPECT_TRUE(view.unloaded);
    EXPECT_FALSE(form.UpdateRunning);
}

TEST_F(Procedure, AFailedPhaseStopsTheRunAndRestores) {
    // CloseUpdate is excluded: with 7 phases, `failing` runs 0 to 5, and a failure at
    // ExtractPackage, for example, expects AccessFtpServer, DownloadPackage, ExtractPackage,
    // CloseUpdate.
    for (size_t failing = 0; failing + 1 < kAllPhases.size(); ++failing) {
        // A fresh view and form on each pass, so calls and messages from earlier passes do not
        // carry over.
        RecordingView fresh;
        StubbedForm f(fresh, appDir.Path());
        Prepare(f, fresh);
        f.results[kAllPhases[failing]] = false;
        f.cmdExec_Click();

        std::vector<std::string> expected(kAllPhases.begin(), kAllPhases.begin() + failing + 1);
        expected.push_back("CloseUpdate");
        EXPECT_EQ(f.calls, expected) << kAllPhases[failing];
        EXPECT_EQ(fresh.status, L"Ripristino Aggiornamento Terminato");
        EXPECT_EQ(fresh.messages.back().text, L"Procedura terminata non correttamente");
        EXPECT_FALSE(fresh.unloaded);
        EXPECT_TRUE(fresh.controlsEnabled);
        EXPECT_TRUE(fresh.runEnabled);
        EXPECT_FALSE(f.UpdateRunning);
    }
}

// On the success path a failed CloseUpdate shows its error and then clears the status; on the
// restore path the error stays shown.
TEST_F(Procedure, FailedClosingMoveOnEitherPath) {
    form.results["CloseUpdate"] = false;
    form.cmdExec_Click();
    EXPECT_TRUE(StatusWasShown(L"Errore in Finalizzazione Aggiornamento"));
    EXPECT_EQ(view.status, L"");  // emptied all the same
    EXPECT_EQ(view.messages.back().text, L"Procedura terminata");
    EXPECT_TRUE(view.unloaded);

    RecordingView restoreView;
    StubbedForm restore(restoreView, appDir.Path());
    Prepare(restore, restoreView);
    restore.results["ExtractPackage"] = false;
    restore.results["CloseUpdate"] = false;
    restore.cmdExec_Click();
    EXPECT_EQ(restoreView.status, L"Errore in Ripristino Aggiornamento");
    EXPECT_EQ(restoreView.messages.back().text, L"Procedura terminata non correttamente");
}

TEST_F(Procedure, ARunTimeErrorIsShownAndTheRunRestores) {
    form.throwIn = "ArchiveReplacedPrograms";
    form.cmdExec_Click();
    // The confirmation, the error, then the final message.
    ASSERT_EQ(view.messages.size(), 3u);
    EXPECT_EQ(view.messages[1].text.rfind(L"5 ", 0), 0u) << view.messages[1].text;
    EXPECT_NE(view.messages[1].text.find(L"prog.exe"), std::wstring::npos);
    EXPECT_EQ(form.calls.back(), "CloseUpdate");
    EXPECT_EQ(view.status, L"Ripristino Aggiornamento Terminato");
    EXPECT_EQ(view.messages[2].text, L"Procedura terminata non correttamente");

    // An error inside the closing move makes its result false.
    RecordingView v2;
    StubbedForm f2(v2, appDir.Path());
    Prepare(f2, v2);
    f2.throwIn = "CloseUpdate";
    f2.cmdExec_Click();
    EXPECT_TRUE(std::find(v2.statusHistory.begin(), v2.statusHistory.end(),
                          L"Errore in Finalizzazione Aggiornamento") != v2.statusHistory.end());
}

TEST_F(Procedure, DownloadedPackageSkipsTheServer) {
    // A package already in TempFolder lets the run begin at extraction, with no server access or
    // download.
    WriteFileBytes(appDir / L"~Temp\\AGGIORNA.zip", "zip");
    form.cmdExec_Click();
    EXPECT_EQ(form.calls.front(), "ExtractPackage");
}

TEST_F(Procedure, VanishedProductFolderRestoresAtOnce) {
    WriteFileBytes(appDir / L"~Temp\\AGGIORNA.zip", "zip");
    // The folder does not exist, so the run goes straight to CloseUpdate.
    form.MorvaFolder = product.Path() + L"\\sparita\\";
    form.cmdExec_Click();
    EXPECT_EQ(form.calls, (std::vector<std::string>{"CloseUpdate"}));
    EXPECT_EQ(view.status, L"Ripristino Aggiornamento Terminato");
    EXPECT_EQ(view.messages.back().text, L"Procedura terminata non correttamente");
}

TEST_F(Procedure, MissingArchiverOrAnswerNoStartsNothing) {
    DeleteFileW((appDir / L"WinRAR.exe").c_str());
    form.cmdExec_Click();
    EXPECT_EQ(Messages(), (std::vector<std::wstring>{L"Nella cartella " + appDir.Path() +
                                                     L"\r\nmanca il programma WinRAR"}));
    PlaceArchiver(appDir.Path());
    // The reply to the confirmation; after No, as after the missing archiver, no phase is called.
    view.answers = {IDNO};
    form.cmdExec_Click();
    EXPECT_TRUE(form.calls.empty());
    EXPECT_FALSE(form.UpdateRunning);
    EXPECT_FALSE(view.unloaded);
}
