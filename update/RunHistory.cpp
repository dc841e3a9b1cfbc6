#include "RunHistory.h"

#include <algorithm>

#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "Journal.h"
#include "RunPlan.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// A journal's inputs come first, in one write: its number is among its
// first lines.
constexpr std::size_t kJournalHeadBytes = 4096;

void TakeList(const InstalledList& list, PublicationTime now, RunHistory& history) {
    history.sequence = std::max(history.sequence, list.order.sequence);
    if (list.published && !IsPublishedTooFarAhead(*list.published, now) &&
        (!history.published || *history.published < *list.published))
        history.published = list.published;
    if (list.versions && (!history.versions || IsLater(*list.versions, *history.versions)))
        history.versions = list.versions;
}

void TakeJournal(const std::wstring& runFolder, RunHistory& history) {
    const std::optional<std::string> head =
        ReadSmallFile(FileSystem().BuildPath(runFolder, kJournalName), kJournalHeadBytes);
    if (!head) return;
    // A head cut in the middle of a line reads as a journal cut there.
    if (const std::optional<JournalState> state = ParseJournal(*head))
        history.sequence = std::max(history.sequence, state->order.sequence);
}

}  // namespace

RunHistory ReadRunHistory(const std::wstring& morvaFolder, PublicationTime now) {
    const FileSystem fs;
    RunHistory history;
    const FolderListing listing = Folder(morvaFolder).List();
    for (const ListedEntry& file : listing.files) {
        const std::wstring suffix = L".txt";
        if (file.name.size() <= suffix.size() ||
            !NamesEqualIgnoringCase(file.name.substr(file.name.size() - suffix.size()), suffix) ||
            !IsRunStamp(file.name.substr(0, file.name.size() - suffix.size())))
            continue;
        try {
            if (const std::optional<InstalledList> list = ReadInstalledListHead(fs.BuildPath(morvaFolder, file.name)))
                TakeList(*list, now, history);
        } catch (const RuntimeError&) {
            // Held or gone since the listing: it tells nothing.
        }
    }
    for (const ListedEntry& folder : listing.folders) {
        if (!IsRunStamp(folder.name) || IsLink(folder.attributes)) continue;
        try {
            TakeJournal(fs.BuildPath(morvaFolder, folder.name), history);
        } catch (const RuntimeError&) {
        }
    }
    return history;
}

bool IsLater(const SeenVersions& a, const SeenVersions& b) {
    if (a.root != b.root) return a.root > b.root;
    if (!a.index) return false;
    return !b.index || a.index->version > b.index->version;
}

SeenVersions HighestSeenVersions(const std::wstring& morvaFolder, const RunHistory& history) {
    // Returned from within the try: assigned there, a throw could leave the
    // variable as the callee left it (GCC builds the result in place).
    const SeenVersions recorded = [&]() -> SeenVersions {
        try {
            return ReadSeenVersions(morvaFolder);
        } catch (const RuntimeError& error) {
            if (error.Number() != ERROR_INVALID_DATA) throw;
        }
        return {};
    }();
    if (history.versions && IsLater(*history.versions, recorded)) return *history.versions;
    return recorded;
}

}  // namespace sorvane
