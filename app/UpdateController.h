// The program's controller: it loads the main window, derives the settings
// from its boxes, and runs the long work (the start-up connection, the
// recovery of an interrupted run, the update) on a worker thread while the
// window's thread only shows what the worker reports and asks its questions.
//
// One job runs at a time. While the recovery or the update runs, the boxes
// and the run button are disabled, no derivation runs, the window refuses
// to close and the session may not end.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Crypto.h"
#include "FtpClient.h"
#include "LockedFileWindow.h"
#include "MainWindow.h"
#include "RunLog.h"
#include "RunPlan.h"
#include "ServerFileList.h"
#include "Settings.h"
#include "UpdateProcedure.h"
#include "WindowOperator.h"

namespace sorvane {

// What the program is built with: its server, its folder, its version for
// the log, and the vendor's key when it checks signed packages.
struct ProgramSettings {
    std::wstring ftpHost;
    std::wstring appFolder;
    ProgramIdentity program;
    std::optional<PublicKey> packageKey;
};

// This program's version and build, for the run log: `packageKey` false for
// a build that installs unsigned packages, `demoKey` when it was built with
// the demo key.
ProgramIdentity ProgramIdentityOfThisBuild(bool packageKey, bool demoKey);

class UpdateController : public MainWindowEvents {
public:
    UpdateController(HINSTANCE instance, ProgramSettings settings);
    ~UpdateController() override;

    // Fills the boxes, shows the window and starts the connection to the
    // server in the background. With `restore` (an archive's name) the
    // window undoes that update instead: the package box shows the archive,
    // and no server is asked.
    void Start(int show, const std::wstring& morvaFolder, const std::wstring& package,
               const std::optional<std::wstring>& restore = std::nullopt);
    // A worker that cannot be stopped safely is still at work (only ever the
    // start-up connection, waiting on the server).
    bool WorkerStillRunning() const { return worker_.joinable(); }

private:
    enum class Job { None, Connect, Recover, Run };
    enum JobMessage : UINT {
        kJobDoneMessage = WM_APP + 20,  // posted: wParam is the result
        kRunStartsMessage,              // sent: lParam is a const RunPlan*
    };
    // Job results.
    enum : WPARAM { kNotStarted = 100 };

    // ---- MainWindowEvents ----
    void OnBoxChanged(Box box) override;
    void OnRunClicked() override;
    bool OnCloseRequested() override;
    bool OnQueryEndSession() override;
    void OnEndSession() override;
    LRESULT OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroyed() override;

    void DeriveSettings();
    SettingsInputs Inputs() const;
    bool Busy() const { return job_ == Job::Recover || job_ == Job::Run; }
    template <typename Work>
    void StartJob(Job job, Work&& work);
    void OnJobDone(WPARAM result);
    void OnConnected();
    void OnRunEnded(WPARAM result);
    void BlockSessionEnd(bool block);
    void ShowLockedFile(const std::wstring& lockedFile);
    void EndLockedFileWait();

    ProgramSettings settings_;
    const std::wstring& ftpHost_ = settings_.ftpHost;
    const std::wstring& appFolder_ = settings_.appFolder;
    WindowOperator operator_;
    MainWindow window_;
    FtpComponent ftp_;
    ServerFileList serverFiles_;
    ServerFileList connectList_;  // filled by the connect job
    bool connected_ = false;
    std::wstring connectFailure_;  // why the start-up connection failed
    bool listingDone_ = false;
    std::wstring displayStamp_;
    std::optional<RunPlan> plan_;
    bool undo_ = false;  // started with /restore:

    Job job_ = Job::None;
    std::thread worker_;
    std::unique_ptr<LockedFileWindow> lockedWindow_;
};

}  // namespace sorvane
