// The tree walks without a screen or a server: a plan whose folders lie in
// the test's own folders, and a recorder of what the operator would see.
#pragma once

#include <gtest/gtest.h>

#include "Finalization.h"
#include "RunPlan.h"
#include "support/TestSupport.h"

namespace sorvane::test {

class TreeFixture : public ::testing::Test {
protected:
    TreeFixture() { SetProductFolder(appDir / L"prodotto\\"); }

    // The plan for the product folder (with its closing backslash).
    void SetProductFolder(const std::wstring& productFolder) {
        plan = MakeRunPlan(appDir.Path(), productFolder, L"AGGIORNA", L"Morva_2024-03-05_10-20-30");
    }

    // The closing move as the procedure makes it, with the run's folders
    // going once every file has arrived.
    bool CloseUpdate() {
        const bool moved = MoveBackupIntoProduct(plan.MorvaFolder, plan.BackupFolder, op);
        if (moved) RemoveRunFolders(plan);
        return moved;
    }

    TempDir appDir{L"app"};
    RecordingOperator op;
    RunPlan plan;
};

}  // namespace sorvane::test
