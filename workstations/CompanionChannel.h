// The updater's side of the companions: the question who holds the busy
// files, the companions' answers as one view, and the close request (the
// files: WorkstationFiles.h; the companion itself: Companion.h).
#pragma once

#include <string>
#include <vector>

#include "WorkstationFiles.h"

namespace sorvane {

// What the updater sees of the companions at one look.
struct CompanionsView {
    std::vector<WorkstationHolders> answered;  // answers to the latest question
    std::vector<std::wstring> waiting;         // companions running that have not answered it yet ("workstation")
    std::vector<std::wstring> notRunning;      // presence files left by companions that are gone ("workstation")
};

// One per run, while the run holds the product's lock.
class CompanionChannel {
public:
    explicit CompanionChannel(std::wstring morvaFolder);
    // A new question: who holds these files (relative to the product folder;
    // the first 200). Written only when the list differs from the last
    // question's. Throws RuntimeError when it cannot be written.
    void Ask(const std::vector<std::wstring>& busyFiles);
    // Nothing read there is trusted beyond what the window shows: a file
    // that does not read is left out, and so is an answer to another question.
    CompanionsView Look() const;
    // Asks the companions to close the programs that hold the question's
    // files, within `minutes` (at most 1440); `token` is the one the run wrote
    // into the product's lock. The request names this workstation and user
    // (ThisWorkstationIdentity), whom each notice shows. Throws RuntimeError
    // when it cannot be written.
    void RequestClose(const std::wstring& token, unsigned minutes);
    // The run ends: its question and request files go, and the folder when
    // nothing else is left in it (companions also see the lock let go).
    // Never throws.
    void Withdraw();

private:
    std::wstring folder_;
    std::wstring questionId_;
    std::vector<std::wstring> asked_;
};

}  // namespace sorvane
