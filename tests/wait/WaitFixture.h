// A main window without a screen, with a product folder, its run folder and
// an extracted update tree of its own, for the folder availability wait.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/frmMain.h"
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace sorvane::test {

using Tree = std::map<std::wstring, std::string>;

class WaitFixture : public ::testing::Test {
protected:
    WaitFixture() {
        form.Fso = std::make_unique<FileSystem>();
        form.MorvaFolder = productDir.Path() + L"\\";
        form.RunFolder = form.MorvaFolder + kRunStamp;
        form.BackupFolder = form.RunFolder + L"\\Backup";
        form.UpdatingUnzippedFolder = appDir.Path() + L"\\~Temp\\UpdatingUnzipped";
    }

    std::wstring Product(const std::wstring& relative) const { return form.MorvaFolder + relative; }

    // The product tree without the run folder that the phase adds to it.
    Tree ProductTree() const {
        Tree tree = ReadTree(form.MorvaFolder);
        for (auto it = tree.begin(); it != tree.end();)
            it = it->first.rfind(kRunStamp, 0) == 0 ? tree.erase(it) : std::next(it);
        return tree;
    }
    Tree BackupTree() const { return ReadTree(form.BackupFolder); }

    static constexpr const wchar_t* kRunStamp = L"Morva_2026-01-15_09-30-00";

    TempDir appDir{L"app"};
    TempDir productDir{L"morva"};
    RecordingView view;
    frmMain form{view, L"127.0.0.1:1", appDir.Path()};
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
