// The backup archive of the replaced files, its verification against the
// backup folder, and the rebuild of the backup folder from it.
#include "app/frmMain.h"
#include "archiver/Archiver.h"
#include "archiver/FileContent.h"
#include "platform/Error.h"

namespace sorvane {

namespace {

// Where the backup folder goes while it is rebuilt from the archive.
const wchar_t kSetAsideName[] = L"Backup~Ricostruzione";

// Makes a folder the current directory, so that an archiver started meanwhile
// inherits it, and makes the previous one current again when the scope ends,
// also when an error leaves it.
class CurrentDirectoryScope {
public:
    explicit CurrentDirectoryScope(const std::wstring& folder)
        : saved_(FileSystem::CurrentDirectory()) {
        FileSystem::SetCurrentDirectory(folder);
    }
    ~CurrentDirectoryScope() {
        if (restored_) return;
        try {
            FileSystem::SetCurrentDirectory(saved_);
        } catch (const RuntimeError&) {
            // Already leaving on an error; that one is what the operator sees.
        }
    }
    CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
    CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

    void Restore() {
        restored_ = true;
        FileSystem::SetCurrentDirectory(saved_);
    }

private:
    std::wstring saved_;
    bool restored_ = false;
};

// Deletes a scratch folder, read-only content included, when the scope ends,
// also when an error leaves it.
class ScratchFolder {
public:
    ScratchFolder(const FileSystem& fso, std::wstring path) : fso_(fso), path_(std::move(path)) {}
    ~ScratchFolder() {
        if (deleted_) return;
        try {
            Delete();
        } catch (const RuntimeError&) {
            // Already leaving on an error; that one is what the operator sees.
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    void Delete() {
        deleted_ = true;
        if (fso_.FolderExists(path_)) fso_.DeleteFolder(path_, true);
    }

private:
    const FileSystem& fso_;
    std::wstring path_;
    bool deleted_ = false;
};

// One side of a compared pair. A raised error (the file went away after the
// listing) is shown with its number and description; like a file that cannot
// be opened, it leaves the side unreadable, which equals nothing.
FileContent ReadFileText(OperatorView& view, const std::wstring& path) {
    try {
        return FileContent(path);
    } catch (const RuntimeError& error) {
        view.ShowMessage(error.Text(), MB_OK);
        return FileContent();
    }
}

bool SameFileText(OperatorView& view, const std::wstring& sourcePath, const std::wstring& checkPath) {
    FileContent source = ReadFileText(view, sourcePath);
    // An unreadable source decides the pair; its copy need not be opened.
    if (!source.Readable()) return false;
    FileContent check = ReadFileText(view, checkPath);
    return SameContent(source, check);
}

}  // namespace

bool frmMain::ArchiveReplacedPrograms() {
    Status(L"Archiviazione Programmi Sostituendi");
    View().SetProgressValue(0);
    DoEvents();

    // The archive verified below must be the one written now.
    if (Fso->FileExists(ArchiveZipPath)) Fso->DeleteFile(ArchiveZipPath, true);

    {
        // The archiver resolves the bare drive to that drive's current
        // directory, which it inherits from here.
        CurrentDirectoryScope scope(BackupFolder);
        const std::wstring drive = Fso->GetDriveName(BackupFolder);
        RunArchiver(AddCommandLine(ArchiverPath(*Fso, AppFolder), ArchiveZipPath, drive));
        scope.Restore();
    }

    bool result = Fso->FileExists(ArchiveZipPath);
    if (result) {
        DoEvents();
        result = VerifyArchivedPrograms();
    }
    if (!result) Status(L"Errore in Archiviazione Programmi Sostituendi");
    DoEvents();
    return result;
}

bool frmMain::VerifyArchivedPrograms() {
    // A check copy left behind by an interrupted run could stand in for a
    // file that this archive lacks: the comparison starts from an empty folder.
    if (Fso->FolderExists(CheckSavingUnzippedFolder)) Fso->DeleteFolder(CheckSavingUnzippedFolder, true);
    Fso->CreateFolder(CheckSavingUnzippedFolder);
    ScratchFolder checkCopy(*Fso, CheckSavingUnzippedFolder);

    Status(L"Verifica Programmi Morva Archiviati");
    View().SetProgressValue(0);
    DoEvents();

    RunArchiver(ExtractionCommandLine(ArchiverPath(*Fso, AppFolder), ArchiveZipPath,
                                      CheckSavingUnzippedFolder));

    const Folder backup = Fso->GetFolder(BackupFolder);
    StartProgress(backup);
    const bool result = CompareTrees(backup, CheckSavingUnzippedFolder);
    checkCopy.Delete();
    return result;
}

// Subfolders before their parent's own files; only what the source tree holds
// is looked for, and the first difference ends the walk.
bool frmMain::CompareTrees(const Folder& sourceFolder, const std::wstring& checkPath) {
    bool result = true;
    for (const Folder& subFolder : sourceFolder.SubFolders()) {
        result = CompareTrees(subFolder, Fso->BuildPath(checkPath, subFolder.Name()));
        if (!result) return false;
    }
    for (const File& file : sourceFolder.Files()) {
        const std::wstring checkFile = Fso->BuildPath(checkPath, file.Name());
        result = Fso->FileExists(checkFile);
        if (result) {
            AdvanceProgress();
            result = SameFileText(View(), file.Path(), checkFile);
        }
        if (!result) return false;
    }
    return result;
}

// The backup folder is set aside rather than deleted until the archive has
// been extracted in its place: should the archive no longer extract, the old
// files that integration had not yet overwritten are their only copies left.
bool frmMain::RebuildBackupFromArchive() {
    if (!Fso->FileExists(ArchiveZipPath)) return false;
    const std::wstring setAside = Fso->BuildPath(RunFolder, kSetAsideName);
    const bool hadBackup = Fso->FolderExists(BackupFolder);
    if (hadBackup) Fso->MoveFile(BackupFolder, setAside);

    auto putBack = [&] {
        if (Fso->FolderExists(BackupFolder)) Fso->DeleteFolder(BackupFolder, true);
        if (hadBackup) Fso->MoveFile(setAside, BackupFolder);
    };
    bool rebuilt = false;
    try {
        Fso->CreateFolder(BackupFolder);
        const DWORD exitCode = RunArchiver(
            ExtractionCommandLine(ArchiverPath(*Fso, AppFolder), ArchiveZipPath, BackupFolder));
        rebuilt = exitCode == 0 && Fso->FolderExists(BackupFolder);
    } catch (const RuntimeError&) {
        try {
            putBack();
        } catch (const RuntimeError&) {
            // The first error is the one the operator sees; the run folder
            // stays for support either way.
        }
        throw;
    }
    if (!rebuilt) {
        putBack();
        return false;
    }
    if (hadBackup) {
        try {
            Fso->DeleteFolder(setAside, true);
        } catch (const RuntimeError&) {
            // The backup folder is rebuilt; a leftover of the mixed folder in
            // the run folder only takes room.
        }
    }
    return true;
}

}  // namespace sorvane
