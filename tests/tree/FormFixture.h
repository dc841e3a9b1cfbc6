// A main window without a screen or a server, for the tree walks: the form
// over a recording view, with its own program folder and file-system object.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app/frmMain.h"
#include "tests/support/TestSupport.h"

namespace sorvane::test {

class FormFixture : public ::testing::Test {
protected:
    FormFixture() {
        form.Fso = std::make_unique<FileSystem>();
        form.TempFolder = appDir / L"~Temp";
        form.UpdatingUnzippedFolder = form.TempFolder + L"\\UpdatingUnzipped";
        form.CheckSavingUnzippedFolder = form.TempFolder + L"\\CheckSavingUnzipped";
        form.RunStamp = L"Morva_2024-03-05_10-20-30";
    }

    // The product folder (with its closing backslash) and the run's folders in it.
    void SetProductFolder(const std::wstring& productFolder) {
        form.MorvaFolder = productFolder;
        form.RunFolder = form.MorvaFolder + form.RunStamp;
        form.BackupFolder = form.RunFolder + L"\\Backup";
        form.ArchiveZipPath = form.MorvaFolder + form.RunStamp + L".zip";
    }

    TempDir appDir{L"app"};
    RecordingView view;
    frmMain form{view, L"127.0.0.1:1", appDir.Path()};
};

}  // namespace sorvane::test
