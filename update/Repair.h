// "/ripara": the installed release's program files that are missing or
// altered, fetched whole from the server (each checked against the record
// of the release installed) and installed through the same transaction as
// an update: moved aside with the locked-file wait, their own verified
// archive (so a repair is undone as an update is, with /restore:), the
// closing move, every file of the release checked after it. Nothing else of
// the product is touched.
//
// The record (sorvane-manifesto.txt) is trusted only as the release the
// signed index names now: its manifest's digest must be the channel's. A
// product whose record is another release's (a newer one is published) is
// updated, not repaired: the update fetches the missing and altered files
// too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Manifest.h"
#include "RunKinds.h"

namespace sorvane {

class RepairKind : public RunKindSteps {
public:
    RunKind Kind() const override { return RunKind::Repair; }
    // The record, the index, the full check (Verification.h) and the
    // operator's Yes. Nothing to repair: NothingToInstall.
    RunRefusal Confirm(RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    void LogHeader(const RunPlan& plan, RunLog& log) const override;
    bool GetNewFiles(const RunPlan& plan, UpdatePhases& phases, Operator& op, RunLog& log) override;
    bool CheckFreeSpace(const RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    JournalInputs Inputs(const RunPlan& plan) const override;
    bool MoveAside(const RunPlan& plan, UpdatePhases& phases, Operator& op) override;
    std::optional<InstalledManifest> ExpectedRelease() const override { return expected_; }
    std::optional<ExpectedContents> ExpectedCopies(RunLog&) const override {
        if (!expected_) return std::nullopt;
        return ExpectedContents::OfRelease(expected_->manifest);
    }

private:
    InstalledManifest record_;
    std::vector<std::wstring> altered_, missing_;
    std::vector<RelativeEntry> aside_;
    std::optional<InstalledManifest> expected_;
};

// The journal's word for a repair's package line.
constexpr wchar_t kRepairPackageWord[] = L"riparazione";

}  // namespace sorvane
