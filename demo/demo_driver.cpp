// Drives one update of the demo as an operator would, when no operator is at
// a screen: presses the run button, confirms, answers the final message, and
// saves a screenshot of each stage.
//   demo_driver.exe <program folder> <screenshot folder (Linux path)>
#include <windows.h>

#include <cstdio>

#include "Error.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

void Shot(const std::wstring& folder, const wchar_t* name) {
    Sleep(700);  // let the window paint
    SaveScreenshot(Narrow(folder + L"/" + name));
    std::printf("  screenshot %s/%s\n", Narrow(folder).c_str(), Narrow(name).c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring appFolder = argv[1], shots = argv[2];
    ProgramSession program;
    if (!program.Start(appFolder)) {
        std::printf("the program's window did not appear\n");
        return 1;
    }
    Shot(shots, L"1-finestra-principale.png");
    MessageBoxWindow confirm = program.PressRun(30000);
    if (!confirm) {
        std::printf("the run button did not become enabled (is the FTP server up?)\n");
        return 1;
    }
    Shot(shots, L"2-conferma.png");
    confirm.Answer(IDYES);
    int stage = 3;
    auto messages = program.AnswerUntilFinal(600000, [&](const MessageBoxWindow& box) {
        std::wstring name = std::to_wstring(stage++) + L"-messaggio.png";
        Shot(shots, name.c_str());
        std::printf("  message: %s\n", Narrow(box.text).c_str());
    });
    if (messages.empty()) return 1;
    program.Ended(15000);
    return messages.back() == L"Procedura terminata" ? 0 : 1;
}
