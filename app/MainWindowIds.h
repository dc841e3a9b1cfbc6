// Control identifiers of the main window. They also let a second process
// (an operator's automation, our end-to-end tests) find each control.
#pragma once

namespace sorvane {

enum MainWindowControlId {
    IdPanel = 100,
    IdMorvaFolderLabel,
    IdMorvaFolder,
    IdPackageLabel,
    IdUpdatingZipFile,
    IdArchiveLabel,
    IdArchiveZipFile,
    IdExec,
    IdProgress,
    IdStatus,
};

constexpr const wchar_t* kMainWindowClass = L"SorvaneMainWindow";
constexpr const wchar_t* kMainWindowCaption = L"Aggiornamento programmi Morva da FTP";

}  // namespace sorvane
