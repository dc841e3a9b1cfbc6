// A plan with a product folder, its run folder and an extracted update tree
// of its own, for the folder availability wait, and a recorder of what the
// operator sees and does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "FileSystem.h"
#include "RunPlan.h"
#include "support/TestSupport.h"

namespace sorvane::test {

using Tree = std::map<std::wstring, std::string>;

class WaitFixture : public ::testing::Test {
protected:
    WaitFixture() : plan(MakeRunPlan(appDir.Path(), productDir.Path(), L"AGGIORNA", kRunStamp)) {}

    std::wstring Product(const std::wstring& relative) const { return plan.MorvaFolder + relative; }

    // The product tree without the run folder that the phase adds to it.
    Tree ProductTree() const {
        Tree tree = ReadTree(plan.MorvaFolder);
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.rfind(kRunStamp, 0) == 0 ? tree.erase(it) : std::next(it);
        return tree;
    }
    Tree BackupTree() const { return ReadTree(plan.BackupFolder); }

    static constexpr const wchar_t* kRunStamp = L"Morva_2026-01-15_09-30-00";

    TempDir appDir{L"app"};
    TempDir productDir{L"morva"};
    RecordingOperator op;
    RunPlan plan;
};

// Makes a file refuse every opening for writing, even by an administrator,
// for as long as this lives: the file system's immutable flag, set and
// cleared by the machine's own chattr, since no Windows call reaches it.
// The open then fails with "access denied", as for a file whose permissions
// forbid writing.
class WriteProtectedFile {
public:
    explicit WriteProtectedFile(std::wstring path) : path_(std::move(path)) {}
    ~WriteProtectedFile();
    WriteProtectedFile(const WriteProtectedFile&) = delete;
    WriteProtectedFile& operator=(const WriteProtectedFile&) = delete;
    void Protect();

private:
    std::wstring path_;
    bool protected_ = false;
};

}  // namespace sorvane::test
