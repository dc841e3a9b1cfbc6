// The program's controller: it loads the main window, derives the settings
// from its boxes, and runs the long work (the start-up connection, the
// recovery of an interrupted run, the update) on a worker thread while the
// window's thread only shows what the worker reports and asks its questions.
//
// The boxes' settings are derived off the window's thread too (they look at
// the disk): a pause in the operator's typing starts a check, whose answer
// brings the plan, the archive box's text and the run button's state; the
// button stays disabled while a check is under way.
//
// One job runs at a time. While the recovery or the update runs, the boxes
// and the run button are disabled, no check starts, the window refuses to
// close and the session may not end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Crypto.h"
#include "FtpClient.h"
#include "LockedFileWindow.h"
#include "MainWindow.h"
#include "RunLog.h"
#include "RunPlan.h"
#include "ServerFileList.h"
#include "Settings.h"
#include "SettingsChecks.h"
#include "UpdateProcedure.h"
#include "WindowOperator.h"

namespace sorvane {

// What the program is built with: its server, its folder, its version for
// the log, and the vendor's first root when it reads the signed index.
struct ProgramSettings {
    std::wstring ftpHost;
    std::wstring appFolder;
    ProgramIdentity program;
    std::optional<Root> root;
    std::optional<unsigned> keep;  // "/keep:" (Retention.h)
    std::wstring scratchFolder;  // ChooseScratchFolder's, decided once at the start
    std::vector<std::wstring> scratchNotes;  // its PassedOverLines, repeated in every log's header
    std::optional<unsigned> closeMinutes;  // "/chiudi:": what the locked-file window's request gives
};

// This program's version and build, for the run log: `root` false for a
// build that installs unsigned packages, `demoRoot` when it was built with
// the demo root, `rootFingerprint` the root file's SHA-256 (TrustRoot.h).
ProgramIdentity ProgramIdentityOfThisBuild(bool root, bool demoRoot, const std::wstring& rootFingerprint);

class UpdateController : public MainWindowEvents {
public:
    UpdateController(HINSTANCE instance, ProgramSettings settings);
    ~UpdateController() override;

    // Fills the boxes, shows the window and starts the connection to the
    // server in the background. With `restore` (an archive's name) the
    // window undoes that update instead: the package box shows the archive,
    // and no server is asked. With `verify` ("/verifica") the product is
    // checked as soon as the start's work is done, as from the menu.
    void Start(int show, const std::wstring& morvaFolder, const std::wstring& package,
               const std::optional<std::wstring>& restore = std::nullopt, bool verify = false);
    // A thread that cannot be stopped safely is still at work: the start-up
    // connection, waiting on the server, or a check of the boxes, waiting on
    // the product folder's drive. Neither holds anything of the product.
    bool WorkerStillRunning() const { return worker_.joinable() || checks_.AnyRunning(); }

private:
    enum class Job { None, Connect, Recover, Run, Verify };
    enum JobMessage : UINT {
        kJobDoneMessage = WM_APP + 20,  // posted: wParam is the result
        kRunStartsMessage,              // sent: lParam is a const RunPlan*
        kCheckedMessage,                // posted: wParam is the check's number
    };
    // Job results.
    enum : WPARAM { kNotStarted = 100 };

    // ---- MainWindowEvents ----
    void OnBoxChanged(Box box) override;
    void OnRunClicked() override;
    void OnReconnectClicked() override;
    void OnVerifyClicked() override;
    void OnRepairClicked() override;
    bool OnCloseRequested() override;
    bool OnQueryEndSession() override;
    void OnEndSession() override;
    LRESULT OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroyed() override;

    void CheckSettingsNow();
    void StartCheck();
    void OnChecked(std::uint64_t number);
    void ApplySettings(const DerivedSettings& settings);
    SettingsInputs Inputs() const;
    // A check of the product may put an interrupted run in order first.
    bool Busy() const { return job_ == Job::Recover || job_ == Job::Run || job_ == Job::Verify; }
    template <typename Work>
    void StartJob(Job job, Work&& work);
    void OnJobDone(WPARAM result);
    void Connect();
    void OnConnected();
    void StartRecovery(const RunPlan& plan);
    void OnRunEnded(WPARAM result);
    void StartVerificationWhenFree();
    void BlockSessionEnd(bool block);
    void ShowLockedFile(const LockedFileShown& shown);
    void EndLockedFileWait();

    ProgramSettings settings_;
    const std::wstring& ftpHost_ = settings_.ftpHost;
    const std::wstring& appFolder_ = settings_.appFolder;
    WindowOperator operator_;
    MainWindow window_;
    FtpComponent ftp_;
    // Shared with the checks that read it; replaced, never changed, once the
    // listing is in.
    std::shared_ptr<const ServerFileList> serverFiles_ = std::make_shared<const ServerFileList>();
    ServerFileList connectList_;  // filled by the connect job
    bool connected_ = false;
    std::wstring connectFailure_;  // why the start-up connection failed
    bool listingDone_ = false;
    bool recovered_ = false;  // the start's product put in order (once per program start)
    std::wstring displayStamp_;
    std::optional<RunPlan> plan_;  // from the latest check's answer
    bool undo_ = false;  // started with /restore:
    // The product's check was asked for (the menu, "/verifica"): it starts
    // once no job runs and the boxes' answer is in.
    bool verifyAsked_ = false;
    bool repairRun_ = false;  // the run under way is a repair

    SettingsChecks checks_;
    std::uint64_t boxesVersion_ = 0;  // grows at every change to the boxes; a check's number
    bool checkPending_ = false;       // the boxes changed since the answer that counts
    bool recoverOnAnswer_ = false;    // the start's recovery waits for that answer

    Job job_ = Job::None;
    std::thread worker_;
    std::unique_ptr<LockedFileWindow> lockedWindow_;
};

}  // namespace sorvane
