#include "BackupArchive.h"

#include <optional>

#include "Archiver.h"
#include "Error.h"
#include "FileContent.h"
#include "FlushPool.h"
#include "ScopeExit.h"
#include "TextFile.h"
#include "TreeWalk.h"

namespace sorvane {

namespace {

// One side of a compared pair. A raised error (the file went away after the
// listing) is shown with its number and description; like a file that cannot
// be opened, it leaves the side unreadable, which equals nothing.
FileContent ReadFileText(Operator& op, const std::wstring& path, std::uint64_t length) {
    try {
        return FileContent(path, length);
    } catch (const RuntimeError& error) {
        op.Ask(error.Text(), MB_OK);
        return FileContent();
    }
}

// The comparison of a backup tree with its extracted copy. Each folder of
// either tree is listed once; the listings give which copies exist and the
// lengths of both sides, so a pair costs opening and reading its two files.
class TreeComparison {
public:
    TreeComparison(const std::wstring& checkPath, Progress& progress, Operator& op,
                   std::vector<ArchivedFile>* compared)
        : checkPath_(checkPath),
          check_(checkPath, FileSystem().FolderExists(checkPath)),
          progress_(progress),
          op_(op),
          compared_(compared) {}

    // One entry of the backup tree against its copy; false at the first
    // difference. A check folder that is missing holds no copy of any file.
    bool Same(const WalkEntry& entry) {
        if (entry.folder) return true;
        const ListedEntry* copy = check_.FindFile(entry.relative);
        if (!copy) return false;
        progress_.Advance();
        std::optional<Sha256Stream> hash;
        if (compared_) hash.emplace();
        if (!SameFileText(entry.path, entry.listed.size, fs_.BuildPath(checkPath_, entry.relative), copy->size,
                          hash ? &*hash : nullptr))
            return false;
        if (compared_) compared_->push_back({entry.relative, {entry.listed.size, hash->Finish()}});
        return true;
    }

private:
    bool SameFileText(const std::wstring& sourcePath, std::uint64_t sourceLength,
                      const std::wstring& checkPath, std::uint64_t checkLength, Sha256Stream* hash) {
        // Different lengths decide the pair without opening either file.
        if (sourceLength != checkLength) return false;
        const FileContent source = ReadFileText(op_, sourcePath, sourceLength);
        // An unreadable source decides the pair; its copy need not be opened.
        if (!source.Readable()) return false;
        const FileContent check = ReadFileText(op_, checkPath, checkLength);
        return content_.Same(source, check, hash);
    }

    const FileSystem fs_{};
    const std::wstring checkPath_;
    CounterpartTree check_;
    Progress& progress_;
    Operator& op_;
    ContentComparison content_;
    std::vector<ArchivedFile>* compared_;
};

}  // namespace

bool ArchiveReplacedPrograms(const RunPlan& plan, Operator& op,
                             const std::function<void()>& archiveWritten, std::vector<ArchivedFile>* archived) {
    const FileSystem fs;
    op.SetStatus(L"Archiviazione Programmi Sostituendi");
    op.SetProgressValue(0);

    // Another run's archive (a clock set back) is never deleted or written
    // over: it may be the only copy of that run's old files.
    bool result = !fs.FileExists(plan.ArchiveZipPath);
    // The archiver would store what a link points to as old files.
    if (const std::optional<std::wstring> link = FindLinkBelow(plan.BackupFolder)) ThrowLinkNotFollowed(*link);
    if (result) {
        // The archiver resolves the bare drive to that drive's current
        // directory: its own, the backup folder.
        const std::wstring drive = fs.GetDriveName(plan.BackupFolder);
        RunArchiver(AddCommandLine(plan.ArchiverPath(), plan.ArchiveZipPath, drive), plan.BackupFolder);
        result = fs.FileExists(plan.ArchiveZipPath);
    }
    if (result) {
        // The archive will be the only copy of the old files once integration
        // overwrites the backup folder: it is on the disk before the run
        // relies on it.
        FlushFileToDisk(plan.ArchiveZipPath);
        if (archiveWritten) archiveWritten();
        result = VerifyArchivedPrograms(plan, op, archived);
    }
    if (!result) op.SetStatus(L"Errore in Archiviazione Programmi Sostituendi");
    return result;
}

bool VerifyArchivedPrograms(const RunPlan& plan, Operator& op, std::vector<ArchivedFile>* archived) {
    const FileSystem fs;
    // A check copy left behind by an interrupted run could stand in for a
    // file that this archive lacks: the comparison starts from an empty folder.
    if (fs.FolderExists(plan.CheckSavingUnzippedFolder))
        fs.DeleteFolderTree(plan.CheckSavingUnzippedFolder);
    fs.CreateFolder(plan.CheckSavingUnzippedFolder);
    auto deleteCheckCopy = [&] {
        if (fs.FolderExists(plan.CheckSavingUnzippedFolder)) fs.DeleteFolderTree(plan.CheckSavingUnzippedFolder);
    };
    ScopeExit deleteOnError([&] {
        try {
            deleteCheckCopy();
        } catch (const RuntimeError&) {
            // Already leaving on an error; that one is what the operator sees.
        }
    });

    op.SetStatus(L"Verifica Programmi Morva Archiviati");
    op.SetProgressValue(0);

    RunArchiver(ExtractionCommandLine(plan.ArchiverPath(), plan.ArchiveZipPath,
                                      plan.CheckSavingUnzippedFolder));

    const Folder backup = fs.GetFolder(plan.BackupFolder);
    Progress progress(op);
    progress.Start(backup);
    if (archived) archived->clear();
    const bool result = CompareTrees(backup, plan.CheckSavingUnzippedFolder, progress, op, archived);
    if (!result && archived) archived->clear();
    deleteOnError.Dismiss();
    deleteCheckCopy();
    return result;
}

bool CompareTrees(const Folder& sourceFolder, const std::wstring& checkPath, Progress& progress,
                  Operator& op, std::vector<ArchivedFile>* compared) {
    TreeComparison comparison(checkPath, progress, op, compared);
    return WalkTree(sourceFolder.Path(), WalkOrder::SubfoldersFirst, [&](const WalkEntry& entry) {
        return comparison.Same(entry) ? WalkNext::Continue : WalkNext::Stop;
    });
}

bool RebuildBackupFromArchive(const std::wstring& archiverPath, const std::wstring& archive,
                              const std::wstring& backupFolder) {
    const FileSystem fs;
    if (!fs.FileExists(archive)) return false;
    // The real archiver asks before it overwrites a file: it extracts only
    // into an empty folder.
    if (fs.FolderExists(backupFolder)) fs.DeleteFolderTree(backupFolder);
    fs.CreateFolder(backupFolder);
    if (RunArchiver(ExtractionCommandLine(archiverPath, archive, backupFolder)) != 0) return false;
    // Durability rule 7: what the archiver wrote is on the disk before the
    // journal lets the restore move rename it into the product.
    FlushTree(backupFolder);
    return true;
}

}  // namespace sorvane
