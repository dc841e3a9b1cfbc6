// sorvane: updates an installed Morva product from the vendor's FTP server.
#include <windows.h>
#include <commctrl.h>

#include <stdexcept>

#include "BuildConfig.h"
#include "Error.h"
#include "Gui.h"
#include "Process.h"
#include "CommandLine.h"
#include "CompanionMode.h"
#include "Roots.h"
#include "TrustRoot.h"
#include "RunPlan.h"
#include "StartHooks.h"
#include "Unattended.h"
#include "UpdateController.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    sorvane::InstallStartHooks();
    try {
        const std::wstring appFolder = sorvane::ProgramFolder();
        std::wstring error;
        const auto options = sorvane::ParseCommandLine(sorvane::ProcessArguments(), error);
        if (options && options->help) return sorvane::ShowHelp();
        // The programs the companion starts again are its user's: not tied to it.
        if (options && options->companion)
            return sorvane::RunCompanion(options->folder.value_or(sorvane::names::kDefaultMorvaFolder),
                                         options->companionStartEntry);
        // No archiver outlives the program: a power cut aside, it ends with it.
        sorvane::TieChildrenToThisProgram();
        // Once, for the program's whole life: every plan carries it.
        const sorvane::ScratchChoice scratch = sorvane::ChooseScratchFolder(appFolder);
        const std::wstring usageLog =
            scratch.folder.empty() ? L"" : scratch.folder + L"\\" + sorvane::RunStampNow() + L".log";
        if (!options) return sorvane::ShowUsage(error, usageLog);
        // Checked before anything runs: a scheduled task whose log goes
        // nowhere would otherwise report success with nothing to show.
        if (!options->logCopy.empty()) {
            if (const auto problem = sorvane::LogCopyProblem(options->logCopy, {appFolder, scratch.folder}))
                return sorvane::ShowUsage(*problem, usageLog);
        }
        // Nowhere that only this account can change: a run would work with
        // files and a lock that other users of the machine can reach.
        if (scratch.folder.empty()) {
            const std::wstring why = sorvane::NoScratchFolderText(appFolder, scratch);
            if (options->silent) {
                sorvane::SystemEventLog events(L"sorvane");
                return sorvane::RefuseWithoutScratchFolder(*options, why, &events);
            }
            sorvane::ShowProgramMessage(nullptr, why, MB_OK);
            return sorvane::kExitWrongSettings;
        }
        sorvane::ProgramSettings settings{SORVANE_FTP_HOST, appFolder,
                                          sorvane::ProgramIdentityOfThisBuild(sorvane::kRootPresent,
                                                                              sorvane::kRootIsDemo,
                                                                              sorvane::kRootFingerprint),
                                          std::nullopt};
        settings.scratchFolder = scratch.folder;
        settings.scratchNotes = sorvane::PassedOverLines(scratch);
        if (sorvane::kRootPresent) {
            // The build's tests check the compiled root; one that does not
            // hold would trust nothing, so the program does not start.
            sorvane::RootCheck compiled = sorvane::CheckFirstRoot(sorvane::CompiledRootText());
            if (compiled.verdict != sorvane::RootVerdict::Trusted)
                throw std::runtime_error("compiled root not valid: " + sorvane::Narrow(compiled.detail));
            settings.root = std::move(compiled.root);
        }
        settings.keep = options->keep;
        settings.closeMinutes = options->closeMinutes;
        if (options->silent) {
            sorvane::SystemEventLog events(L"sorvane");
            return sorvane::RunUnattended(*options, settings, &events);
        }

        sorvane::UpdateController controller(instance, settings);
        controller.Start(show, options->folder.value_or(sorvane::names::kDefaultMorvaFolder),
                         options->package.value_or(sorvane::names::kDefaultPackage), options->restore,
                         options->verify);

        sorvane::RunMessageLoop();
        // Closed while the start-up connection still waits on a server that
        // does not answer, or a check of the boxes on a drive that does not:
        // nothing of the product is at stake, so the program ends now rather
        // than when the server's or the drive's time runs out.
        if (controller.WorkerStillRunning()) ExitProcess(0);
        return 0;
    } catch (const sorvane::RuntimeError& error) {
        sorvane::ShowProgramMessage(nullptr, error.Text(), MB_OK);
    } catch (const std::exception& error) {
        sorvane::ShowProgramMessage(nullptr, sorvane::Widen(error.what()), MB_OK);
    }
    return 1;
}
