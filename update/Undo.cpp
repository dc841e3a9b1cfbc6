#include "Undo.h"

#include <algorithm>

#include "Archiver.h"
#include "Error.h"
#include "FileSystem.h"
#include "FreeSpace.h"
#include "ProductRecords.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

const wchar_t* const kUndoCompletedText = L"Annullamento dell'aggiornamento completato";

namespace {

// "Morva_<stamp>" of "Morva_<stamp>.zip", or empty.
std::wstring StampOfArchive(const std::wstring& name) {
    const std::wstring suffix = names::kArchiveSuffix;
    if (name.size() <= suffix.size() ||
        !NamesEqualIgnoringCase(name.substr(name.size() - suffix.size()), suffix))
        return {};
    const std::wstring stamp = name.substr(0, name.size() - suffix.size());
    return IsRunStamp(stamp) ? stamp : std::wstring();
}


// Deletes the folders of `leaving` below `root` that are empty, deepest first.
void RemoveEmptyFolders(const std::wstring& root, const std::vector<AddedEntry>& leaving) {
    const FileSystem fs;
    std::vector<std::wstring> folders;
    for (const AddedEntry& entry : leaving)
        if (entry.folder && ReachedWithoutLinks(root, entry.relative))
            folders.push_back(fs.BuildPath(root, entry.relative));
    std::sort(folders.begin(), folders.end(),
              [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
    for (const std::wstring& folder : folders) {
        if (!fs.FolderExists(folder)) continue;
        const FolderListing listing = Folder(folder).List();
        if (listing.files.empty() && listing.folders.empty()) fs.DeleteFolder(folder, /*force*/ true);
    }
}

}  // namespace

// ---- the plan --------------------------------------------------------------------------

std::vector<AddedEntry> UndoPlan::Leaving() const { return list ? list->added : std::vector<AddedEntry>(); }

std::optional<UndonePackage> UndoPlan::Undone() const {
    if (!list || list->kind != RunKind::Update || !list->published) return std::nullopt;
    return UndonePackage{list->package, *list->published};
}

std::optional<UndonePackage> UndoPlan::Reinstalled() const {
    if (!list || list->kind != RunKind::Undo || list->undonePackage.empty() || !list->published)
        return std::nullopt;
    return UndonePackage{list->undonePackage, *list->published};
}


// ---- finding the archive -------------------------------------------------------------------

bool CheckArchiveToRestore(const RunPlan& plan, const std::wstring& archiveText, std::wstring& why) {
    const std::wstring given = TrimBlanks(archiveText);
    const std::wstring& path = plan.ArchiveToRestore;
    const size_t last = path.find_last_of(L'\\');
    if (path.empty() || last == std::wstring::npos ||
        !NamesEqualIgnoringCase(path.substr(0, last + 1), plan.MorvaFolder)) {
        why = L"L'archivio " + given + L"\r\nnon si trova nella Cartella Principale di Morva " + plan.MorvaFolder +
              L": indicare un archivio di salvataggio di quella cartella.";
        return false;
    }
    if (StampOfArchive(path.substr(last + 1)).empty()) {
        why = L"Il nome " + given + L"\r\nnon è quello di un archivio di salvataggio (Morva_aaaa-mm-gg_hh-mm-ss.zip).";
        return false;
    }
    if (!FileSystem().FileExists(path)) {
        why = L"L'archivio di salvataggio " + path + L"\r\nnon esiste.";
        return false;
    }
    return true;
}

namespace {

// Only the list's head is read: its number is among its first lines. Empty
// when the archive has no list (a failed run's, or one from before lists).
std::optional<RunRank> RankOf(const std::wstring& morvaFolder, const std::wstring& archiveName) {
    constexpr std::size_t kHeadBytes = 4096;
    const std::optional<std::string> head = ReadSmallFile(InstalledListPathFor(morvaFolder + archiveName), kHeadBytes);
    if (!head) return std::nullopt;
    RunRank rank{0, StampOfArchive(archiveName)};
    const std::vector<std::string> lines = SplitLines(*head);
    for (size_t i = 1; i < lines.size() && i < 6; ++i) {
        long long number = 0;
        if (lines[i].rfind("sequence ", 0) == 0 && ParseDecimal(lines[i].substr(9), number) && number > 0)
            rank.sequence = static_cast<std::uint64_t>(number);
    }
    return rank;
}

}  // namespace

namespace {

// The archive of the most recent successful run ranked above `floor`, other
// than `archiveName`; empty when there is none.
std::wstring NewestListedArchiveAbove(const std::wstring& morvaFolder, const std::wstring& archiveName,
                                      RunRank floor) {
    std::wstring newer;
    RunRank newest = std::move(floor);
    for (const ListedEntry& file : Folder(morvaFolder).List().files) {
        if (StampOfArchive(file.name).empty() || NamesEqualIgnoringCase(file.name, archiveName)) continue;
        // A failed run leaves no list.
        const std::optional<RunRank> rank = RankOf(morvaFolder, file.name);
        if (!rank || !(newest < *rank)) continue;
        newer = file.name;
        newest = *rank;
    }
    return newer;
}

}  // namespace

std::wstring NewerUpdateThan(const std::wstring& morvaFolder, const std::wstring& archiveName) {
    return NewestListedArchiveAbove(morvaFolder, archiveName,
                                    RankOf(morvaFolder, archiveName).value_or(RunRank{0, StampOfArchive(archiveName)}));
}

std::wstring NewestListedArchive(const std::wstring& morvaFolder) {
    return NewestListedArchiveAbove(morvaFolder, L"", RunRank{});
}

bool IsListOfThisProduct(const InstalledList& list, const std::wstring& morvaFolder) {
    if (list.order.product.empty()) return true;  // a list from before identities names no product
    const std::optional<std::wstring> identity = ReadProductIdentity(morvaFolder);
    return identity && *identity == list.order.product;
}

std::wstring OtherProductArchiveText(const std::wstring& archiveName, const std::wstring& morvaFolder) {
    return L"L'archivio " + archiveName + L"\r\nnon è di un aggiornamento della Cartella Principale di Morva " +
           morvaFolder + L": è stato copiato da un'altra cartella e non può essere ripristinato qui.";
}

std::wstring UndoConfirmationText(const UndoPlan& undo) {
    const std::wstring when = RunStampForOperator(StampOfArchive(undo.archiveName));
    std::wstring text;
    if (!undo.list)
        text = L"L'archivio " + undo.archiveName +
               L" non ha l'elenco dei file installati dall'aggiornamento:\r\nvengono ripristinati solo "
               L"i file sostituiti, nessun file viene tolto.\r\n\r\n";
    return text + L"Ripristinare i Programmi Morva com'erano prima dell'aggiornamento del " + when + L"?";
}

std::wstring NewerUpdateText(const std::wstring& archiveName, const std::wstring& newer) {
    return L"L'archivio " + archiveName + L" non è dell'ultimo aggiornamento dei Programmi Morva:\r\n"
           L"dopo di esso è stato eseguito l'aggiornamento del " +
           RunStampForOperator(StampOfArchive(newer)) + L" (archivio " + newer +
           L").\r\nSi può annullare solo l'ultimo aggiornamento.";
}

std::wstring ChangedFilesText(const std::vector<std::wstring>& changed) {
    std::wstring text = L"Dopo l'aggiornamento sono stati cambiati questi file dei Programmi Morva:\r\n";
    const size_t shown = std::min<size_t>(changed.size(), 15);
    for (size_t i = 0; i < shown; ++i) text += L"  " + changed[i] + L"\r\n";
    if (changed.size() > shown) text += L"  e altri " + std::to_wstring(changed.size() - shown) + L"\r\n";
    return text + L"Annullando l'aggiornamento vengono sostituiti anch'essi (restano nell'archivio "
                  L"di salvataggio dell'annullamento).\r\nProcedere comunque?";
}

// ---- the parts of the run ----------------------------------------------------------------

bool ExtractArchiveToRestore(const RunPlan& plan, Operator& op) {
    const FileSystem fs;
    if (!fs.FolderExists(plan.TempFolder)) fs.CreateFolder(plan.TempFolder);
    // Whatever an earlier run left unpacked here must never be installed.
    if (fs.FolderExists(plan.UpdatingUnzippedFolder)) fs.DeleteFolderTree(plan.UpdatingUnzippedFolder);
    fs.CreateFolder(plan.UpdatingUnzippedFolder);

    op.SetStatus(L"Estrazione Archivio da Ripristinare");
    const DWORD exitCode =
        RunArchiver(ExtractionCommandLine(plan.ArchiverPath(), plan.ArchiveToRestore, plan.UpdatingUnzippedFolder));
    if (exitCode != 0) {
        op.SetStatus(L"Errore di Estrazione Archivio da Ripristinare: " + ArchiverExitText(exitCode));
        return false;
    }
    return true;
}

std::vector<RelativeEntry> MovingAsideList(const RunPlan& plan, const std::vector<AddedEntry>& leaving) {
    std::vector<RelativeEntry> aside = ListTree(plan.UpdatingUnzippedFolder);
    for (const AddedEntry& entry : leaving) aside.push_back({entry.relative, entry.folder, 0});
    return aside;
}

bool CheckUndoSpace(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op) {
    // What moves aside is archived and checked; the archive's own files are
    // copied into the backup folder on the product's volume (listed first).
    std::uint64_t restored = 0;
    std::vector<RelativeEntry> names = aside;
    for (RelativeEntry& entry : names) {
        restored += entry.size;
        entry.size = 0;
    }
    std::vector<VolumeNeed> needs = EstimateSpace(plan, names);
    if (!needs.empty()) needs.front().needed += restored + restored / 50;
    for (const VolumeNeed& volume : needs) {
        if (volume.needed <= volume.available) continue;
        op.Ask(NotEnoughSpaceText(volume), MB_OK);
        return false;
    }
    return true;
}

void TakeLeavingOutOfBackup(const std::wstring& backupFolder, const std::vector<AddedEntry>& leaving) {
    const FileSystem fs;
    for (const AddedEntry& entry : leaving) {
        if (entry.folder || !ReachedWithoutLinks(backupFolder, entry.relative)) continue;
        const std::wstring path = fs.BuildPath(backupFolder, entry.relative);
        if (fs.FileExists(path)) fs.DeleteFile(path, /*force*/ true);
    }
    RemoveEmptyFolders(backupFolder, leaving);
}

void RemoveLeavingFolders(const std::wstring& morvaFolder, const std::vector<AddedEntry>& leaving) {
    RemoveEmptyFolders(morvaFolder, leaving);
}

}  // namespace sorvane
