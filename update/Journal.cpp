/*
 * Writes and reads the run's journal. Begin numbers the run, creates the run folder and its Backup
 * folder, and writes every input in a single append; Record and RecordFinished then append one
 * timed step line each through Append. ParseJournal takes the text apart line by line, accepting
 * input lines only before the first step line and passing each step line to ReadStepLine, which
 * checks its date and time, lets markers through and collects steps and the outcome. One
 * registered open journal, guarded by a lock, lets RecordSessionEnd append a marker from another
 * thread without mixing it into the run's own lines. Take and DropTornLastLine serve a recovery
 * that reopens an existing journal.
 */
#include "Journal.h"

#include <mutex>

#include "Clock.h"
#include "Error.h"
#include "FileSystem.h"
#include "ProductRecords.h"
#include "Text.h"

namespace sorvane {

namespace {

// Only this version carries identity, sequence and utc lines, and ParseJournal requires all three
// when it sees it.
constexpr const char* kFirstLine = "sorvane journal 4";
// Journals of earlier versions read as ever. Version 3 lacks the product's
// identity, the run's number and its UTC time, and names the archive by its
// full path; version 2 also lacks the package that an undo of an undo
// brings back.
constexpr const char* kVersion3FirstLine = "sorvane journal 3";
constexpr const char* kVersion2FirstLine = "sorvane journal 2";
// IsJournalOfRunNeverBegun tries the versions in this order, so a text too short to tell them
// apart matches the current version.
constexpr const char* kFirstLines[] = {kFirstLine, kVersion3FirstLine, kVersion2FirstLine};
// ParseJournal and DropTornLastLine add 2 to the position of the last line end, which relies on
// its two characters.
constexpr const char* kLineEnd = "\r\n";

// Every word the journal holds, each in one place.
struct StepWord { Step step; const char* word; };
// Word(Step) writes from this table and ReadStepLine reads from it, so changing a word here leaves
// every journal written with the old word unreadable.
constexpr StepWord kStepWords[] = {
    {Step::MovingAside, "moving-aside"},         {Step::ArchiveWritten, "archive-written"},
    {Step::ArchiveVerified, "archive-verified"}, {Step::IntegrationBegun, "integration-begun"},
    {Step::FinalizeMove, "finalize-move"},       {Step::Rollback, "rollback"},
    {Step::RestoreMove, "restore-move"},
};
struct MarkerWord { Marker marker; const char* word; };
// Markers are read before the outcome check, so they are accepted even after "finished".
constexpr MarkerWord kMarkerWords[] = {
    {Marker::SessionEnded, "session-ended"},
    {Marker::RecoveryBegun, "recovery-begun"},
    {Marker::RecoveryIncomplete, "recovery-incomplete"},
};
constexpr const char* kFinishedWord = "finished";
// An update writes no kind line: a journal without one reads as an update.
constexpr const char* kUndoKind = "undo";
constexpr const char* kRepairKind = "repair";

// A linear search of the table.
const char* Word(Step step) {
    for (const StepWord& w : kStepWords)
        if (w.step == step) return w.word;
    return "";
}

const char* Word(Marker marker) {
    for (const MarkerWord& w : kMarkerWords)
        if (w.marker == marker) return w.word;
    return "";
}

// The reader takes the last two space-separated fields of a step line as "dddd-dd-dd" and
// "dd:dd:dd", so this text must split into exactly those two words.
std::string Now() { return Narrow(FormatDateTime(LocalNow())); }

// For example "step finished updated 2026-12-12 18:30:20" followed by CRLF.
std::string StepLine(const std::string& words) { return "step " + words + " " + Now() + kLineEnd; }

// The journal of the run going on, for a note from the window's thread when
// the session ends. Its writes and the run's are kept apart by the lock.
std::recursive_mutex openJournalLock;
// Not owned: the Journal's file_ owns the file, and Close clears this pointer under the lock
// before destroying it, so RecordSessionEnd never writes to a freed file.
AppendFile* openJournal = nullptr;

// Replaces any earlier registration: at most one journal per program receives the session-end
// marker.
void Register(AppendFile* file) {
    std::lock_guard<std::recursive_mutex> lock(openJournalLock);
    openJournal = file;
}

// Cleared only if `file` is still the registered one, so closing an older journal leaves a newer
// registration in place.
void Unregister(AppendFile* file) {
    std::lock_guard<std::recursive_mutex> lock(openJournalLock);
    if (openJournal == file) openJournal = nullptr;
}

// ---- reading ----------------------------------------------------------------------------

std::vector<std::string> Fields(const std::string& text) {
    // Splits on every single space and keeps empty fields: "a  b" gives "a", "", "b", and "a "
    // gives "a", "". Because the loop runs while start <= size, a trailing space still yields its
    // empty field.
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find(' ', start);
        fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

// "yyyy-mm-dd" and "hh:mm:ss", as the writer puts them after each step.
bool IsTimeOfStep(const std::string& date, const std::string& time) {
    // Each 'd' in the pattern stands for any digit and every other character must match exactly,
    // so "2026-12-12" passes but the values are not range-checked ("2026-13-40" passes too).
    auto shaped = [](const std::string& text, const char* pattern) {
        const std::string p = pattern;
        if (text.size() != p.size()) return false;
        for (size_t i = 0; i < p.size(); ++i)
            if (p[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != p[i]) return false;
        return true;
    };
    return shaped(date, "dddd-dd-dd") && shaped(time, "dd:dd:dd");
}

// One "step ..." line's words after "step"; false when it is none the
// writer makes.
bool ReadStepLine(const std::string& rest, JournalState& state, std::string& problem) {
    std::vector<std::string> f = Fields(rest);
    // Date and time are the last two fields, so the words before them may be one (a step or
    // marker) or two ("finished" and an outcome).
    if (f.size() < 3 || !IsTimeOfStep(f[f.size() - 2], f[f.size() - 1])) {
        problem = "passo senza ora";
        return false;
    }
    f.resize(f.size() - 2);
    // A marker tells what happened around the run and never decides, so
    // one may follow the outcome: the session can end between the outcome's
    // line and the journal's closing.
    if (f.size() == 1)
        for (const MarkerWord& w : kMarkerWords)
            if (f[0] == w.word) return true;
    // Once an outcome has been read, only markers may follow; a second "finished" line also fails
    // here.
    if (state.finished) {
        problem = "riga dopo l'esito";
        return false;
    }
    if (f.size() == 2 && f[0] == kFinishedWord) {
        for (Outcome outcome : {Outcome::Updated, Outcome::Restored})
            if (f[1] == OutcomeWord(outcome)) {
                state.finished = outcome;
                return true;
            }
        problem = "esito sconosciuto: " + f[1];
        return false;
    }
    // Any other step line must be exactly one word from kStepWords.
    if (f.size() != 1) {
        problem = "passo sconosciuto: " + rest;
        return false;
    }
    for (const StepWord& w : kStepWords)
        if (f[0] == w.word) {
            state.steps.push_back(w.step);
            return true;
        }
    problem = "passo sconosciuto: " + f[0];
    return false;
}

}  // namespace

// Empty text, or any prefix of a first line with its CRLF, counts as never begun (a zero-length
// compare is equal). Once a whole first line is present, the run never began only if no line
// starts with "step ". For example, "sorvane jour" returns true; "sorvane journal 3" + CRLF fails
// the version 4 comparison and matches on the second pass.
bool IsJournalOfRunNeverBegun(const std::string& text) {
    for (const char* firstLine : kFirstLines) {
        const std::string first = std::string(firstLine) + kLineEnd;
        if (text.size() <= first.size()) {
            if (first.compare(0, text.size(), text) == 0) return true;
        } else if (text.compare(0, first.size(), first) == 0) {
            return text.find("\nstep ") == std::string::npos;
        }
    }
    return false;
}

const char* OutcomeWord(Outcome outcome) {
    // With two outcomes, anything other than Updated reads "restored".
    return outcome == Outcome::Updated ? "updated" : "restored";
}

bool JournalState::Has(Step step) const {
    for (Step s : steps)
        if (s == step) return true;
    return false;
}

std::optional<Step> JournalState::LastStep() const {
    if (steps.empty()) return std::nullopt;
    return steps.back();
}

std::optional<JournalState> ParseJournal(const std::string& text, std::string* problem) {
    std::string why;
    auto fail = [&](const std::string& reason) -> std::optional<JournalState> {
        if (problem) *problem = reason;
        return std::nullopt;
    };
    // A last line without its line end was being written when the run
    // stopped: its step had not begun, so it is dropped.
    const size_t lastEnd = text.rfind(kLineEnd);
    // Text with no CRLF at all keeps nothing and fails as an unknown version.
    const std::string whole = lastEnd == std::string::npos ? std::string() : text.substr(0, lastEnd + 2);
    const std::vector<std::string> lines = SplitLines(whole);
    if (lines.empty() || (lines[0] != kFirstLine && lines[0] != kVersion3FirstLine && lines[0] != kVersion2FirstLine))
        return fail("versione del giornale sconosciuta");
    const bool current = lines[0] == kFirstLine;
    // A "reinstates" line is accepted in versions 3 and 4, but not in version 2.
    const bool reinstates = current || lines[0] == kVersion3FirstLine;

    JournalState state;
    // Each flag or already-filled field admits its key once; a repeated input falls through to the
    // final branch and fails the journal.
    bool hasStamp = false, hasProduct = false, hasPackage = false, hasArchive = false;
    bool afterSteps = false;  // the inputs come first, every step line after them
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const size_t blank = line.find(' ');
        // Each line needs a key and a non-empty value: "step" alone or "kind " followed by nothing
        // fails.
        if (blank == std::string::npos || blank + 1 >= line.size()) return fail("riga danneggiata: " + line);
        const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        const bool inputs = !afterSteps;
        if (key == "step") {
            afterSteps = true;
            // Steps need the four basic inputs, and version 4 also needs its sequence by then;
            // identity and utc are checked only after the loop.
            if (!hasStamp || !hasProduct || !hasPackage || !hasArchive || (current && !state.order.Numbered()))
                return fail("dati dell'aggiornamento mancanti");
            if (!ReadStepLine(value, state, why)) return fail(why);
        } else if (inputs && key == "stamp" && !hasStamp) {
            state.stamp = Widen(value);
            hasStamp = true;
        } else if (inputs && key == "product" && !hasProduct) {
            state.product = Widen(value);
            hasProduct = true;
        } else if (current && inputs && key == "identity" && state.order.product.empty()) {
            if (!IsIdentityText(value)) return fail("identificativo della cartella non valido");
            state.order.product = Widen(value);
        } else if (current && inputs && key == "sequence" && !state.order.Numbered()) {
            long long number = 0;
            // Zero and negative numbers are refused, so a successful read has a sequence of at
            // least 1.
            if (!ParseDecimal(value, number) || number < 1) return fail("numero dell'aggiornamento non valido");
            state.order.sequence = static_cast<std::uint64_t>(number);
        } else if (current && inputs && key == "utc" && state.order.utc.empty()) {
            if (!IsUtcText(value)) return fail("ora UTC non valida");
            state.order.utc = value;
        } else if (inputs && key == "package" && !hasPackage) {
            state.package = Widen(value);
            hasPackage = true;
        } else if (inputs && key == "archive" && !hasArchive) {
            state.archive = Widen(value);
            hasArchive = true;
        } else if (inputs && key == "published" && !state.published) {
            long long seconds = 0;
            if (!ParseDecimal(value, seconds)) return fail("data di pubblicazione non valida");
            state.published = seconds;
        } else if (inputs && key == "kind" && value == kUndoKind && state.kind == RunKind::Update) {
            state.kind = RunKind::Undo;
        } else if (current && inputs && key == "kind" && value == kRepairKind && state.kind == RunKind::Update) {
            state.kind = RunKind::Repair;
        } else if (inputs && key == "undoes" && state.kind == RunKind::Undo && state.undonePackage.empty() &&
                   state.reinstatedPackage.empty()) {
            state.undonePackage = Widen(value);
        } else if (reinstates && inputs && key == "reinstates" && state.kind == RunKind::Undo &&
                   state.undonePackage.empty() && state.reinstatedPackage.empty()) {
            state.reinstatedPackage = Widen(value);
        } else if (inputs && key == "leaves" && state.kind == RunKind::Undo) {
            // The format is "F path" or "D path": "D Morva2000\Nuova" becomes a folder entry with
            // relative path "Morva2000\Nuova".
            if (value.size() < 3 || (value[0] != 'F' && value[0] != 'D') || value[1] != ' ' ||
                !IsPlainRelativePath(Widen(value.substr(2))))
                return fail("file da togliere non valido: " + value);
            state.leaving.push_back({value[0] == 'D', Widen(value.substr(2))});
        } else {
            return fail("riga sconosciuta: " + line);
        }
    }
    // A journal whose complete inputs are followed by no step line still reads, with no steps.
    if (!hasStamp || !hasProduct || !hasPackage || !hasArchive) return fail("dati dell'aggiornamento mancanti");
    if (current && (state.order.product.empty() || !state.order.Numbered() || state.order.utc.empty()))
        return fail("dati dell'aggiornamento mancanti");
    return state;
}

// ---- writing ----------------------------------------------------------------------------

void RecordSessionEnd() {
    // The lock is held for the whole append, so this marker cannot interleave with a line the
    // run's thread is appending, and Close cannot destroy the file in the middle of it.
    std::lock_guard<std::recursive_mutex> lock(openJournalLock);
    if (!openJournal) return;
    try {
        openJournal->Append(StepLine(Word(Marker::SessionEnded)));
    } catch (const RuntimeError&) {
        // The session ends either way; the unfinished journal still tells.
    }
}

Journal::~Journal() { Close(); }

// The unique_ptr moves the pointer, not the file, so the registered AppendFile stays valid;
// `other` is left empty and its destructor does nothing.
Journal::Journal(Journal&& other) noexcept : file_(std::move(other.file_)), order_(std::move(other.order_)) {}

Journal& Journal::operator=(Journal&& other) noexcept {
    if (this != &other) {
        // The journal held before the move is closed first, which unregisters it before it is
        // destroyed.
        Close();
        file_ = std::move(other.file_);
        order_ = std::move(other.order_);
    }
    return *this;
}

void Journal::Close() {
    if (!file_) return;
    // Unregistered before reset, so the pointer is cleared under the lock before the file goes
    // away.
    Unregister(file_.get());
    file_.reset();
}

// If numbering throws, nothing has been created. The flag turns true right after the run folder
// exists, so if the Backup folder or the journal fails afterwards, the caller still knows the
// folder is its own to remove.
Journal Journal::Begin(const RunPlan& plan, const JournalInputs& inputs, bool* runFolderCreated) {
    const FileSystem fs;
    if (runFolderCreated) *runFolderCreated = false;
    // Numbered now, under the product's lock; the number is the run's only
    // if it succeeds (RunEnd.h).
    const RunOrder order = NextRunOrder(plan.MorvaFolder);
    // Created, never taken over: the creation fails when the folder exists.
    fs.CreateFolder(plan.RunFolder);
    if (runFolderCreated) *runFolderCreated = true;
    // With its Backup folder the run folder is recognised as one from here on.
    fs.CreateFolder(plan.BackupFolder);
    const std::wstring path = fs.BuildPath(plan.RunFolder, kJournalName);
    Journal journal;
    // CreateNew fails if a journal is already there, so an existing journal is never taken over.
    journal.file_ = std::make_unique<AppendFile>(path, AppendFile::Open::CreateNew);
    journal.order_ = order;
    Register(journal.file_.get());
    // The product by its identity and the archive by its name in the
    // product folder: a workstation that maps the folder with another
    // letter recognises both. The folder as this run spells it is there
    // for the reader.
    std::string header = std::string(kFirstLine) + kLineEnd + "stamp " + Narrow(plan.RunStamp) + kLineEnd +
                         "product " + Narrow(plan.MorvaFolder) + kLineEnd + "identity " + Narrow(order.product) +
                         kLineEnd + "sequence " + std::to_string(order.sequence) + kLineEnd + "utc " + order.utc +
                         kLineEnd +
                         "package " + Narrow(inputs.package) + kLineEnd + "archive " +
                         Narrow(plan.RunStamp + names::kArchiveSuffix) + kLineEnd;
    // Optional input lines are written only when they apply; an undo's "undoes", "reinstates" and
    // "leaves" lines follow its kind line, because the reader accepts them only after it.
    if (inputs.published) header += "published " + std::to_string(*inputs.published) + kLineEnd;
    if (inputs.kind == RunKind::Repair) header += std::string("kind ") + kRepairKind + kLineEnd;
    if (inputs.kind == RunKind::Undo) {
        header += std::string("kind ") + kUndoKind + kLineEnd;
        if (!inputs.undonePackage.empty()) header += "undoes " + Narrow(inputs.undonePackage) + kLineEnd;
        if (!inputs.reinstatedPackage.empty())
            header += "reinstates " + Narrow(inputs.reinstatedPackage) + kLineEnd;
        for (const AddedEntry& entry : inputs.leaving)
            header += std::string("leaves ") + (entry.folder ? "D " : "F ") + Narrow(entry.relative) + kLineEnd;
    }
    // All inputs go out in one append, before any step line.
    journal.Append(header);
    return journal;
}

std::optional<Journal> Journal::Take(const std::wstring& path) {
    Journal journal;
    // Empty when the file cannot be opened, including when another program holds it. Once taken,
    // it is registered so that a session-end marker reaches the recovered journal.
    journal.file_ = AppendFile::TryOpen(path, AppendFile::Open::Existing);
    if (!journal.file_) return std::nullopt;
    Register(journal.file_.get());
    return journal;
}

void Journal::DropTornLastLine() {
    const std::string text = Text();
    const size_t lastEnd = text.rfind(kLineEnd);
    // Cuts only the bytes after the last CRLF: "...CRLF" + "step archi" loses "step archi".
    // Nothing is cut when the text ends with CRLF or contains none.
    if (lastEnd != std::string::npos && lastEnd + 2 < text.size()) file_->CutTo(lastEnd + 2);
}

// Read back from the disk on each call, not kept in memory.
std::string Journal::Text() const { return ReadWholeFile(file_->Path(), kMaxJournalBytes); }

std::optional<JournalState> Journal::Read(std::string* problem) const { return ParseJournal(Text(), problem); }

void Journal::Record(Step step) { Append(StepLine(Word(step))); }

void Journal::Record(Marker marker) { Append(StepLine(Word(marker))); }

void Journal::RecordFinished(Outcome outcome) {
    Append(StepLine(std::string(kFinishedWord) + " " + OutcomeWord(outcome)));
}

void Journal::Append(const std::string& line) {
    // The same lock as RecordSessionEnd, so the run's lines and the marker are appended one at a
    // time.
    std::lock_guard<std::recursive_mutex> lock(openJournalLock);
    file_->Append(line);
}

bool JournalHeld(const std::wstring& path) { return IsHeldForWriting(path); }

}  // namespace sorvane
