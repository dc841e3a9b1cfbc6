#include "HolderWatch.h"

#include <algorithm>
#include <utility>

#include "Companion.h"
#include "CompanionChannel.h"
#include "Error.h"
#include "FileSystem.h"
#include "Process.h"
#include "ProgramHolders.h"

namespace sorvane {

namespace {

// Nobody named: a program that no companion sees, on another workstation.
constexpr wchar_t kUnseenHolders[] = L"Un programma di un'altra postazione (senza sentinella attiva)";
constexpr wchar_t kCompanionGone[] = L": sentinella non attiva";
// Nobody named yet, but a companion has still to answer (within a second).
constexpr wchar_t kAwaitingAnswers[] = L"Richiesta in corso alle sentinelle delle altre postazioni";

// The path below the product folder that the companions are asked about.
std::wstring BelowProduct(const std::wstring& morvaFolder, const std::wstring& file) {
    if (file.size() > morvaFolder.size() && NamesEqualIgnoringCase(file.substr(0, morvaFolder.size()), morvaFolder))
        return file.substr(morvaFolder.size());
    return file;
}

// Companions run from the product folder too; they hold no product file.
bool IsThisProgram(const ProgramHolder& holder) {
    static const std::wstring self = ProgramPath();
    return !holder.imagePath.empty() && NamesEqualIgnoringCase(holder.imagePath, self);
}

void AddLine(std::vector<std::wstring>& lines, std::wstring line) {
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(std::move(line));
}

}  // namespace

std::wstring HolderLine(const std::wstring& workstation, const std::wstring& user, const std::wstring& program) {
    return workstation + L", " + (user.empty() ? L"?" : user) + L": " + program;
}

HolderWatch::HolderWatch(std::wstring morvaFolder, std::wstring runToken)
    : morvaFolder_(std::move(morvaFolder)),
      token_(std::move(runToken)),
      channel_(std::make_unique<CompanionChannel>(morvaFolder_)) {}

HolderWatch::~HolderWatch() {
    try {
        channel_->Withdraw();
    } catch (...) {
        // What is left is advice the companions drop when the lock goes.
    }
}

std::vector<std::wstring> HolderWatch::Look(const std::wstring& lockedFile) {
    std::vector<std::wstring> lines;
    const CompanionIdentity self = ThisWorkstationIdentity();
    std::vector<ProgramHolder> local;
    try {
        local = FindLocalHolders({{lockedFile}, morvaFolder_, self.commandLineTag});
    } catch (const RuntimeError&) {
        // No list of this computer's processes this time: the next look tries again.
    }
    for (const ProgramHolder& holder : local) {
        if (IsThisProgram(holder)) continue;
        AddLine(lines, HolderLine(self.workstation, holder.user, holder.program) + L" (processo " +
                           std::to_wstring(holder.processId) + L")");
    }
    // The companions' folder may be out of reach (a read-only share, a
    // broken line): the wait goes on without their answers.
    CompanionsView view;
    try {
        if (lockedFile != askedFile_) {
            channel_->Ask({BelowProduct(morvaFolder_, lockedFile)});
            askedFile_ = lockedFile;
        }
        view = channel_->Look();
    } catch (const RuntimeError&) {
    }
    for (const WorkstationHolders& answer : view.answered) {
        // This computer's own companion says what was found above.
        if (NamesEqualIgnoringCase(answer.workstation, self.workstation)) continue;
        // A companion names only its own user's programs: its user is theirs.
        for (const ProgramHolder& holder : answer.holders)
            AddLine(lines, HolderLine(answer.workstation, answer.user.empty() ? holder.user : answer.user,
                                      holder.program));
    }
    if (lines.empty()) lines.push_back(view.waiting.empty() ? kUnseenHolders : kAwaitingAnswers);
    for (const std::wstring& workstation : view.notRunning) AddLine(lines, workstation + kCompanionGone);
    return lines;
}

bool HolderWatch::AskToClose(unsigned minutes) {
    if (closeAsked_) return true;
    try {
        channel_->RequestClose(token_, minutes);
    } catch (const RuntimeError&) {
        return false;
    }
    closeAsked_ = true;
    return true;
}

}  // namespace sorvane
