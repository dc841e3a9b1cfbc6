// sorvane: updates an installed Morva product from the vendor's FTP server.
#include <windows.h>
#include <commctrl.h>

#include "BuildConfig.h"
#include "Error.h"
#include "Gui.h"
#include "Process.h"
#include "CommandLine.h"
#include "PackageKey.h"
#include "RunPlan.h"
#include "StartHooks.h"
#include "Unattended.h"
#include "UpdateController.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    sorvane::InstallStartHooks();
    // No archiver outlives the program: a power cut aside, it ends with it.
    sorvane::TieChildrenToThisProgram();
    try {
        const std::wstring appFolder = sorvane::ProgramFolder();
        // Once, for the program's whole life: every plan carries it.
        const std::wstring scratchFolder = sorvane::ChooseScratchFolder(appFolder);
        std::wstring error;
        const auto options = sorvane::ParseCommandLine(sorvane::ProcessArguments(), error);
        if (!options || options->help) {
            const std::wstring log = options && !options->logCopy.empty()
                                         ? options->logCopy
                                         : scratchFolder + L"\\" + sorvane::RunStampNow() + L".log";
            return sorvane::ShowUsage(error, log);
        }
        sorvane::ProgramSettings settings{SORVANE_FTP_HOST, appFolder,
                                          sorvane::ProgramIdentityOfThisBuild(sorvane::kPackageKeyPresent,
                                                                              sorvane::kPackageKeyIsDemo),
                                          std::nullopt, scratchFolder};
        if (sorvane::kPackageKeyPresent) settings.packageKey = sorvane::PublicKey{sorvane::kPackageKeyBytes};
        if (options->silent) return sorvane::RunUnattended(*options, settings);

        sorvane::UpdateController controller(instance, settings);
        controller.Start(show, options->folder.value_or(sorvane::names::kDefaultMorvaFolder),
                         options->package.value_or(sorvane::names::kDefaultPackage), options->restore);

        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            HWND root = GetAncestor(msg.hwnd, GA_ROOT);
            if (root && IsDialogMessageW(root, &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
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
