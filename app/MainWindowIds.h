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
    IdReconnect,
    IdVerify,  // the menu's "Verifica programmi installati"
    IdRepair,  // the menu's "Ripara programmi installati"
};

constexpr const wchar_t* kMainWindowClass = L"SorvaneMainWindow";
constexpr const wchar_t* kMainWindowCaption = L"Aggiornamento programmi Morva da FTP";
// The button beside the status line after a failed start-up connection.
constexpr const wchar_t* kReconnectText = L"Riprova l'Accesso";
// The menu bar's one menu, and its command that checks the product (Verification.h).
constexpr const wchar_t* kToolsMenuText = L"&Strumenti";
constexpr const wchar_t* kVerifyMenuText = L"&Verifica programmi installati";
// And the one that puts back the missing and altered ones (Repair.h).
constexpr const wchar_t* kRepairMenuText = L"&Ripara programmi installati";

}  // namespace sorvane
