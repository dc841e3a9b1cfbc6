/*
 * Writes the updater's question and close request into the workstations folder, and gathers the
 * companions' presence and answer files into one CompanionsView. Ask remembers the id and file
 * list of the last question it wrote. Look counts an answer only when it names that id, so a Look
 * before any Ask puts every running companion under waiting. RequestClose stamps each request with
 * a fresh id and with this workstation's names. Withdraw deletes the question and request files
 * and forgets the question, so the next Ask writes a new one.
 */
#include "CompanionChannel.h"

#include <algorithm>

#include "Companion.h"
#include "Error.h"
#include "FileSystem.h"
#include "RunLock.h"
#include "Text.h"
#include "TextFile.h"

namespace sorvane {

namespace {

// More presence files than this are no office's: the rest are left unread.
constexpr std::size_t kMaxPresences = 500;

bool EndsWithIgnoringCase(const std::wstring& name, const std::wstring& end) {
    // The name must be strictly longer than the extension, so a file named only by the extension
    // has no stem and is skipped; case is ignored on both sides.
    return name.size() > end.size() && Lower(name.substr(name.size() - end.size())) == Lower(end);
}

void MakeFolder(const std::wstring& folder) {
    const DWORD code = FileSystem().TryCreateFolder(folder);
    // A folder that already exists counts as success; any other code is thrown with the folder's
    // path.
    if (code != ERROR_SUCCESS && code != ERROR_ALREADY_EXISTS) ThrowError(code, folder);
}

}  // namespace

CompanionChannel::CompanionChannel(std::wstring morvaFolder) : folder_(WorkstationsFolder(morvaFolder)) {}

void CompanionChannel::Ask(const std::vector<std::wstring>& busyFiles) {
    std::vector<std::wstring> files;
    for (const std::wstring& file : busyFiles) {
        // Files past kMaxQuestionFiles are dropped rather than refused, and paths that are
        // absolute or climb out are skipped without a word.
        if (files.size() == kMaxQuestionFiles) break;
        if (IsRelativeProductPath(file)) files.push_back(file);
    }
    // The same list keeps the question's id, so answers already written for it still count; the
    // empty id makes the first call write even with no files.
    if (!questionId_.empty() && files == asked_) return;
    MakeFolder(folder_);
    Question question{NewRandomToken(), files};
    WriteQuestion(FileSystem().BuildPath(folder_, kQuestionFileName), question);
    questionId_ = question.id;
    asked_ = std::move(files);
}

CompanionsView CompanionChannel::Look() const {
    CompanionsView view;
    FolderListing listing;
    try {
        listing = Folder(folder_).List();
    } catch (const RuntimeError&) {
        return view;  // no companion ever ran for this product
    }
    const std::wstring extension = kPresenceExtension;
    std::size_t presences = 0;
    for (const ListedEntry& entry : listing.files) {
        if (!EndsWithIgnoringCase(entry.name, extension)) continue;
        // Only files with the presence extension are counted, so the one past kMaxPresences ends
        // the listing whatever follows it.
        if (++presences > kMaxPresences) break;
        const std::wstring path = FileSystem().BuildPath(folder_, entry.name);
        const std::wstring stem = entry.name.substr(0, entry.name.size() - extension.size());
        const std::optional<Presence> presence = ReadPresence(path);
        // A presence under another name than its own is no companion's.
        if (!presence || Lower(stem) != CompanionFileStem(presence->workstation, presence->user)) continue;
        // A presence that reads but that nobody holds for writing is one its companion left
        // behind.
        if (!IsHeldForWriting(path)) {
            view.notRunning.push_back(presence->workstation);
            continue;
        }
        const std::optional<Answer> answer = ReadAnswer(FileSystem().BuildPath(folder_, stem + kAnswerExtension));
        // The answer must name the last question asked, and its own names must encode to this
        // file's stem; an answer to an older question, or one naming another companion, lands
        // under waiting.
        if (answer && !questionId_.empty() && answer->question == questionId_ &&
            CompanionFileStem(answer->holders.workstation, answer->holders.user) == Lower(stem))
            view.answered.push_back(answer->holders);
        else
            view.waiting.push_back(presence->workstation);
    }
    return view;
}

void CompanionChannel::RequestClose(const std::wstring& token, unsigned minutes) {
    MakeFolder(folder_);
    const CompanionIdentity self = ThisWorkstationIdentity();
    // Minutes above kMaxCloseMinutes are clamped, not refused, and ExchangeName makes both names
    // pass the IsName check in CloseRequestText.
    WriteCloseRequest(FileSystem().BuildPath(folder_, kCloseRequestFileName),
                      CloseRequest{NewRandomToken(), token, std::min(minutes, kMaxCloseMinutes),
                                   ExchangeName(self.workstation), ExchangeName(self.user)});
}

void CompanionChannel::Withdraw() {
    FileSystem files;
    files.TryDeleteFile(files.BuildPath(folder_, kCloseRequestFileName));
    files.TryDeleteFile(files.BuildPath(folder_, kQuestionFileName));
    // Made for this run's question: it goes unless a companion keeps its presence there.
    files.TryRemoveFolder(folder_);
    questionId_.clear();
    asked_.clear();
}

}  // namespace sorvane
