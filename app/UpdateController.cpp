#include "UpdateController.h"

#include "BuildConfig.h"
#include "Error.h"
#include "FileSystem.h"
#include "FtpSecurity.h"
#include "Journal.h"
#include "PackageDownload.h"
#include "Repair.h"
#include "RunKinds.h"
#include "RunStart.h"
#include "Settings.h"
#include "Verification.h"

namespace sorvane {

namespace {
constexpr UINT_PTR kRefreshTimer = 1;
// Restarted at every change to a box; a check starts when it fires. Typing
// puts 100 to 200 ms between keys, so a path typed in one go costs one check
// or a few, not one per key; and a quarter of a second after the last key
// the button already shows the answer (on a local disk the check itself
// takes a few milliseconds), before a hand reaches it.
constexpr UINT_PTR kCheckTimer = 2;
constexpr UINT kCheckDelayMs = 250;
}  // namespace

ProgramIdentity ProgramIdentityOfThisBuild(bool root, bool demoRoot, const std::wstring& rootFingerprint) {
    return {SORVANE_VERSION,
            L"compilato il " + Widen(__DATE__) + L" alle " + Widen(__TIME__) +
                (!root      ? L", pacchetti non firmati"
                 : demoRoot ? L", con la chiave dimostrativa"
                            : L"") +
                (SORVANE_FTP_TLS ? L"" : L", FTP senza cifratura"),
            L"radice delle chiavi: " + rootFingerprint + L"; chiavi del server FTP: " +
                Widen(SORVANE_FTP_TLS_PIN_TEXT)};
}

UpdateController::UpdateController(HINSTANCE instance, ProgramSettings settings)
    : settings_(std::move(settings)), window_(instance, *this), checks_(window_.Handle(), kCheckedMessage) {
    operator_.AttachWindow(window_.Handle());
    if (settings_.closeMinutes) operator_.SetCloseMinutes(*settings_.closeMinutes);
}

UpdateController::~UpdateController() {
    if (worker_.joinable()) worker_.join();
}

void UpdateController::Start(int show, const std::wstring& morvaFolder, const std::wstring& package,
                             const std::optional<std::wstring>& restore, bool verify) {
    displayStamp_ = RunStampNow();
    undo_ = restore.has_value();
    verifyAsked_ = verify;
    if (undo_) window_.UseUndoTexts();
    // The boxes were created with other texts: these are changes, and the
    // checks they raise cannot enable the button before the listing.
    window_.SetBoxText(Box::MorvaFolder, morvaFolder);
    window_.SetBoxText(Box::UpdatingZipFile, undo_ ? *restore : package);
    window_.SetStatusText(undo_ ? L"" : L"Accesso a Server FTP di Karvel");
    ShowWindow(window_.Handle(), show);
    UpdateWindow(window_.Handle());

    // An undo needs no server: the run button waits for no listing.
    if (undo_) {
        connected_ = true;
        OnConnected();
        return;
    }

    Connect();
}

// The listing runs on the worker, as the start's does: a server that takes
// its time holds up neither the window nor the boxes' checks.
void UpdateController::Connect() {
    window_.SetReconnectVisible(false);
    window_.SetStatusText(L"Accesso a Server FTP di Karvel");
    connectList_ = ServerFileList();
    connectFailure_.clear();
    StartJob(Job::Connect, [this] {
        connected_ = ConnectAndListServer(ftp_, ftpHost_, connectList_, &connectFailure_);
        return WPARAM{0};
    });
}

// The operator tries the server again without starting the program anew.
void UpdateController::OnReconnectClicked() {
    if (undo_ || connected_ || job_ != Job::None) return;
    Connect();
}

// ---- jobs on the worker --------------------------------------------------------------

template <typename Work>
void UpdateController::StartJob(Job job, Work&& work) {
    if (worker_.joinable()) worker_.join();
    job_ = job;
    if (Busy()) BlockSessionEnd(true);
    window_.SetVerifyEnabled(!Busy());
    window_.SetRunEnabled(false);
    SetTimer(window_.Handle(), kRefreshTimer, kProgressRefreshMs, nullptr);
    const HWND window = window_.Handle();
    worker_ = std::thread([this, window, work = std::forward<Work>(work)]() mutable {
        WPARAM result = kNotStarted;
        // No exception crosses the thread: an error no phase caught reaches
        // the operator as any run-time error does.
        try {
            result = work();
        } catch (const RuntimeError& error) {
            operator_.Ask(error.Text(), MB_OK);
        } catch (const std::exception& error) {
            operator_.Ask(Widen(error.what()), MB_OK);
        }
        PostMessageW(window, kJobDoneMessage, result, 0);
    });
}

void UpdateController::OnJobDone(WPARAM result) {
    if (worker_.joinable()) worker_.join();
    KillTimer(window_.Handle(), kRefreshTimer);
    operator_.Drain(window_);
    const Job job = job_;
    if (Busy()) BlockSessionEnd(false);
    job_ = Job::None;
    window_.SetVerifyEnabled(true);
    switch (job) {
    case Job::Connect: OnConnected(); break;
    case Job::Recover:
        window_.SetControlsEnabled(true);
        CheckSettingsNow();
        break;
    case Job::Run: OnRunEnded(result); break;
    case Job::Verify:
        window_.SetControlsEnabled(true);
        CheckSettingsNow();
        break;
    case Job::None: break;
    }
}

void UpdateController::OnConnected() {
    serverFiles_ = std::make_shared<const ServerFileList>(std::move(connectList_));
    listingDone_ = true;
    // An interrupted run of the start's product folder is put in order
    // first; the run button is enabled only after that, never in between.
    // The folder is the one the next answer that counts was asked for
    // (OnChecked). A connection tried again finds that done.
    recoverOnAnswer_ = !recovered_;
    recovered_ = true;
    CheckSettingsNow();
}

void UpdateController::StartRecovery(const RunPlan& plan) {
    window_.SetControlsEnabled(false);
    StartJob(Job::Recover, [this, plan] {
        // The product's lock is held for this check only: the window that
        // then sits idle holds nothing.
        PutProductInOrder(plan, operator_);
        return WPARAM{0};
    });
}

void UpdateController::OnRunClicked() {
    if (job_ != Job::None || checkPending_ || !plan_) return;
    // The plan as the boxes gave it when the button was pressed (the package
    // under the server's spelling), the one the whole run uses.
    const RunPlan plan = *plan_;
    const RunRequest request{window_.BoxText(Box::MorvaFolder), settings_.program, L"", settings_.keep,
                             settings_.scratchNotes};
    const std::wstring archiveText = window_.BoxText(Box::UpdatingZipFile);
    StartJob(Job::Run, [this, plan, request, archiveText]() -> WPARAM {
        if (const std::optional<std::wstring> problem = SettingsProblem(plan)) {
            operator_.Ask(*problem, MB_OK);
            return kNotStarted;
        }
        UpdateKind update(ftpHost_);
        UndoKind undo(archiveText);
        RunKindSteps& kind = undo_ ? static_cast<RunKindSteps&>(undo) : update;
        UpdatePhases phases(ftp_, connected_, settings_.root);
        const std::optional<UpdateOutcome> outcome =
            StartRun(request, plan, kind, phases, operator_, [this](const RunPlan& started) {
                SendMessageW(window_.Handle(), kRunStartsMessage, 0, reinterpret_cast<LPARAM>(&started));
            });
        return outcome ? static_cast<WPARAM>(*outcome) : kNotStarted;
    });
}

void UpdateController::OnRunEnded(WPARAM result) {
    window_.SetControlsEnabled(true);
    window_.SetRunEnabled(true);
    const bool repair = repairRun_;
    repairRun_ = false;
    if (result == kNotStarted) {
        CheckSettingsNow();
        return;
    }
    const auto outcome = static_cast<UpdateOutcome>(result);
    // After a repair the operator may still update: the window stays.
    if (repair) {
        window_.ShowMessage(ClosingMessage(outcome), MB_OK);
        CheckSettingsNow();
        return;
    }
    // An undo's own closing words, never to be taken for a restore's.
    window_.ShowMessage(undo_ && outcome == UpdateOutcome::Updated ? kUndoCompletedText : ClosingMessage(outcome),
                        MB_OK);
    if (outcome == UpdateOutcome::Updated) window_.Close();
}

// ---- the product's check ("Verifica programmi installati") ------------------------

void UpdateController::OnVerifyClicked() {
    if (Busy()) return;
    verifyAsked_ = true;
    StartVerificationWhenFree();
}

// The check needs the plan of the folder the box names now: it waits for a
// job under way (the start-up connection, say) and for the boxes' answer.
void UpdateController::StartVerificationWhenFree() {
    if (!verifyAsked_ || job_ != Job::None || checkPending_ || recoverOnAnswer_) return;
    verifyAsked_ = false;
    const std::wstring folderText = window_.BoxText(Box::MorvaFolder);
    if (!plan_) {
        window_.ShowMessage(NotMorvaFolderText(folderText), MB_OK);
        return;
    }
    const RunPlan plan = *plan_;
    window_.SetControlsEnabled(false);
    StartJob(Job::Verify, [this, plan, folderText] {
        if (!IsMorvaFolder(plan.MorvaFolder)) {
            operator_.Ask(NotMorvaFolderText(plan.MorvaFolder), MB_OK);
            return WPARAM{0};
        }
        // The product is only read: the log lies beside the scratch folders.
        RunLog log(FileSystem().BuildPath(plan.ScratchFolder, RunStampNow() + L".log"));
        log.Line(L"sorvane " + settings_.program.version + L" (" + settings_.program.build + L")");
        log.Line(settings_.program.trust);
        for (const std::wstring& note : settings_.scratchNotes) log.Line(note);
        log.Line(L"verifica dei Programmi Morva: " + plan.MorvaFolder + L" (indicata: \"" + folderText + L"\")");
        if (const std::optional<VerificationReport> report = VerifyInstalledPrograms(plan, operator_, log))
            operator_.Ask(VerificationMessage(*report, plan.MorvaFolder, 20, log.Path()), MB_OK);
        return WPARAM{0};
    });
}

// ---- the product's repair ("Ripara programmi installati") --------------------------------

// A run of its own, as an update's: the plan of the folder the box names
// now, the server the window is connected to.
void UpdateController::OnRepairClicked() {
    if (job_ != Job::None || checkPending_) return;
    if (!plan_) {
        window_.ShowMessage(NotMorvaFolderText(window_.BoxText(Box::MorvaFolder)), MB_OK);
        return;
    }
    if (undo_ || !connected_) {
        window_.ShowMessage(L"La riparazione riceve i file dal server FTP di Karvel: avviare il programma "
                            L"collegato al server (senza /restore:).",
                            MB_OK);
        return;
    }
    const RunPlan plan = *plan_;
    const RunRequest request{window_.BoxText(Box::MorvaFolder), settings_.program, L"", std::nullopt,
                             settings_.scratchNotes};
    repairRun_ = true;
    window_.SetControlsEnabled(false);
    StartJob(Job::Run, [this, plan, request]() -> WPARAM {
        if (const std::optional<std::wstring> problem = SettingsProblem(plan)) {
            operator_.Ask(*problem, MB_OK);
            return kNotStarted;
        }
        RepairKind repair;
        UpdatePhases phases(ftp_, connected_, settings_.root);
        const std::optional<UpdateOutcome> outcome =
            StartRun(request, plan, repair, phases, operator_, [this](const RunPlan& started) {
                SendMessageW(window_.Handle(), kRunStartsMessage, 0, reinterpret_cast<LPARAM>(&started));
            });
        return outcome ? static_cast<WPARAM>(*outcome) : kNotStarted;
    });
}

// ---- the window's events ----------------------------------------------------------------

void UpdateController::OnBoxChanged(Box box) {
    if (Busy()) return;
    if (box == Box::ArchiveZipFile) {
        // The archive box shows the plan's archive and is no input of the
        // check: an edit there goes back to the plan's text at once. The text
        // set here, or by an answer, raises this event again and finds the
        // same text, so it stops there.
        if (plan_ && !checkPending_) window_.SetBoxText(Box::ArchiveZipFile, plan_->ArchiveZipPath);
        return;
    }
    // The answer to the previous text no longer counts.
    ++boxesVersion_;
    checkPending_ = true;
    window_.SetRunEnabled(false);
    SetTimer(window_.Handle(), kCheckTimer, kCheckDelayMs, nullptr);
}

// After a job, and once the listing is in: nobody is typing, so the check
// starts without the pause.
void UpdateController::CheckSettingsNow() {
    if (Busy()) return;
    KillTimer(window_.Handle(), kCheckTimer);
    ++boxesVersion_;
    checkPending_ = true;
    window_.SetRunEnabled(false);
    StartCheck();
}

void UpdateController::StartCheck() { checks_.Start(boxesVersion_, Inputs(), serverFiles_); }

void UpdateController::OnChecked(std::uint64_t number) {
    // A job started meanwhile checks its own plan; a later change to the
    // boxes has its own check coming.
    if (number != boxesVersion_ || Busy()) return;
    const std::optional<DerivedSettings> settings = checks_.TakeAnswer(number);
    if (!settings) return;
    checkPending_ = false;
    if (recoverOnAnswer_) {
        recoverOnAnswer_ = false;
        if (settings->plan && settings->morvaFolder) {
            StartRecovery(*settings->plan);
            return;
        }
    }
    ApplySettings(*settings);
}

void UpdateController::ApplySettings(const DerivedSettings& settings) {
    // Without the server the run button stays disabled: the status line
    // says so in words that fit it, its tip says why, and the button beside
    // it connects again.
    if (listingDone_ && job_ != Job::Connect) {
        if (connected_)
            window_.SetStatusText(L"");
        else
            window_.SetStatusText(L"Accesso a Server FTP di Karvel non riuscito",
                                  L"Accesso a Server FTP di Karvel non riuscito: " + connectFailure_);
        window_.SetReconnectVisible(!connected_);
    }
    plan_ = settings.plan;
    if (plan_) window_.SetBoxText(Box::ArchiveZipFile, plan_->ArchiveZipPath);
    window_.SetRunEnabled(settings.runAllowed && listingDone_ && job_ == Job::None);
    StartVerificationWhenFree();
}

SettingsInputs UpdateController::Inputs() const {
    return {appFolder_, window_.BoxText(Box::MorvaFolder), window_.BoxText(Box::UpdatingZipFile), displayStamp_,
            undo_ ? RunKind::Undo : RunKind::Update, settings_.scratchFolder, settings_.root.has_value()};
}

bool UpdateController::OnCloseRequested() { return !Busy(); }

bool UpdateController::OnQueryEndSession() { return !Busy(); }

// Windows ends the session whatever was answered (a forced end): the run
// cannot finish, so its journal says why, and the next start recovers it.
void UpdateController::OnEndSession() {
    if (Busy()) RecordSessionEnd();
}

// Windows shows the reason beside the program when the operator tries to
// sign out or shut down during a run. Not every system offers it (Wine
// answers "not implemented"): the refusal of WM_QUERYENDSESSION is what
// counts, so a failure here changes nothing.
void UpdateController::BlockSessionEnd(bool block) {
    if (block)
        ShutdownBlockReasonCreate(window_.Handle(), L"Aggiornamento dei Programmi Morva in corso");
    else
        ShutdownBlockReasonDestroy(window_.Handle());
}

void UpdateController::OnTimer(UINT_PTR id) {
    if (id == kRefreshTimer) operator_.Drain(window_);
    if (id == kCheckTimer) {
        KillTimer(window_.Handle(), kCheckTimer);
        if (!Busy()) StartCheck();
    }
}

void UpdateController::OnDestroyed() {
    lockedWindow_.reset();
}

LRESULT UpdateController::OnThreadMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case kDrainMessage:
        operator_.Drain(window_);
        return 0;
    case kAskMessage: {
        operator_.Drain(window_);
        auto request = reinterpret_cast<AskRequest*>(lParam);
        request->answer = window_.ShowMessage(request->text, request->buttons);
        return 0;
    }
    case kShowLockedMessage:
        operator_.Drain(window_);
        ShowLockedFile(*reinterpret_cast<const LockedFileShown*>(lParam));
        return 0;
    case kEndLockedMessage:
        EndLockedFileWait();
        return 0;
    case kRunStartsMessage: {
        const auto plan = reinterpret_cast<const RunPlan*>(lParam);
        window_.SetControlsEnabled(false);
        displayStamp_ = plan->RunStamp;
        // The archive box shows the path that this run really uses.
        window_.SetBoxText(Box::ArchiveZipFile, plan->ArchiveZipPath);
        return 0;
    }
    case kJobDoneMessage:
        OnJobDone(wParam);
        return 0;
    case kCheckedMessage:
        OnChecked(static_cast<std::uint64_t>(wParam));
        return 0;
    }
    return 0;
}

void UpdateController::ShowLockedFile(const LockedFileShown& shown) {
    if (lockedWindow_) {
        lockedWindow_->SetLockedFile(shown.file);
    } else {
        lockedWindow_ = std::make_unique<LockedFileWindow>(
            window_.Handle(), [this](WaitAnswer answer) { operator_.Answered(answer); });
        lockedWindow_->Show(shown.file);
    }
    lockedWindow_->SetHolders(shown.holders, shown.closeAsked);
}

void UpdateController::EndLockedFileWait() { lockedWindow_.reset(); }

}  // namespace sorvane
