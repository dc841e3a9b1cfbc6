/*
 * Decides which earlier runs' files at the top of the product folder may go, and deletes them. The
 * count to keep comes from /keep: or, failing that, from the settings file, whose only setting is
 * a single "keep" line. Files are grouped by run stamp and ranked by their install list's
 * sequence. Runs beyond the newest `keep` are retired, together with archive-less lists older than
 * the lowest kept run. ApplyRetention logs every deletion and every error and passes no run-time
 * error on.
 */
#include "Retention.h"

#include <algorithm>
#include <exception>
#include <map>

#include "Error.h"
#include "FileSystem.h"
#include "InstalledList.h"
#include "ReleaseCheck.h"
#include "Text.h"
#include "TextFile.h"
#include "Undo.h"

namespace sorvane {

std::optional<unsigned> ParseKeptRuns(const std::wstring& text) {
    long long value = 0;
    // Only 1 to kMaxKeptRuns in at most four characters is accepted: "0" fails the range check,
    // "12345" fails the length check.
    if (text.size() > 4 || !ParseDecimal(text, value) || value < 1 || value > kMaxKeptRuns) return std::nullopt;
    return static_cast<unsigned>(value);
}

namespace {

// Trims only spaces and tabs; a line of nothing else becomes empty.
std::wstring TrimSpaces(const std::wstring& text) {
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos) return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

}  // namespace

std::optional<ProductSettings> ParseProductSettings(const std::string& text, std::wstring* problem) {
    auto damaged = [&](size_t line, const std::wstring& why) -> std::optional<ProductSettings> {
        if (problem) *problem = line ? L"riga " + std::to_wstring(line) + L": " + why : why;
        return std::nullopt;
    };
    if (text.size() > kMaxProductSettingsBytes) return damaged(0, L"file troppo grande");
    std::string body = text;
    // A leading UTF-8 byte order mark is dropped before decoding.
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
    const std::wstring wide = Widen(body);
    // A round trip that does not give back the same bytes shows the text was not valid UTF-8.
    if (Narrow(wide) != body) return damaged(0, L"testo non UTF-8");

    ProductSettings settings;
    bool keepGiven = false;
    size_t number = 0;
    size_t start = 0;
    while (start < wide.size()) {
        size_t end = wide.find(L'\n', start);
        if (end == std::wstring::npos) end = wide.size();
        std::wstring line = wide.substr(start, end - start);
        start = end + 1;
        ++number;
        // Handles CRLF endings: the '\r' is removed before the control-character check, which
        // would reject it otherwise.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        for (wchar_t c : line)
            if (c < L' ' && c != L'\t') return damaged(number, L"carattere di controllo");
        const std::wstring trimmed = TrimSpaces(line);
        if (trimmed.empty() || trimmed[0] == L';' || trimmed[0] == L'#') continue;
        const size_t equals = trimmed.find(L'=');
        if (equals == std::wstring::npos) return damaged(number, L"manca \"=\" in \"" + trimmed + L"\"");
        const std::wstring name = Lower(TrimSpaces(trimmed.substr(0, equals)));
        const std::wstring value = TrimSpaces(trimmed.substr(equals + 1));
        if (name != L"keep") return damaged(number, L"impostazione sconosciuta \"" + name + L"\"");
        if (keepGiven) return damaged(number, L"\"keep\" indicato due volte");
        keepGiven = true;
        settings.keep = ParseKeptRuns(value);
        if (!settings.keep)
            return damaged(number, L"valore di \"keep\" non valido \"" + value + L"\" (da 1 a " +
                                       std::to_wstring(kMaxKeptRuns) + L")");
    }
    return settings;
}

// A file that cannot be read gives default settings (keep all). A damaged file throws with its
// path and the parser's reason.
ProductSettings ReadProductSettings(const std::wstring& morvaFolder) {
    const std::wstring path = FileSystem().BuildPath(morvaFolder, kProductSettingsFileName);
    const std::optional<std::string> text = ReadSmallFile(path, kMaxProductSettingsBytes);
    if (!text) return {};
    std::wstring problem;
    const std::optional<ProductSettings> settings = ParseProductSettings(*text, &problem);
    if (!settings)
        throw RuntimeError(ERROR_INVALID_DATA,
                           SystemMessage(ERROR_INVALID_DATA) + L": " + path + L" (" + problem + L")");
    return *settings;
}

namespace {

// The files of one stamp at the top of the product folder, by the names the
// program makes (and only those).
struct StampFiles {
    std::wstring archive, list, log, record;  // names as listed; empty when missing
    bool runFolder = false;
};

enum class Suffix { None, Archive, List, Log, Record };

// The stamp of a name made of a run stamp and one of our suffixes.
Suffix SplitStampName(const std::wstring& name, std::wstring& stamp) {
    static const struct {
        const wchar_t* suffix;
        Suffix kind;
    } kSuffixes[] = {{names::kArchiveSuffix, Suffix::Archive}, {L".txt", Suffix::List}, {L".log", Suffix::Log},
                     {kRecordBesideArchiveSuffix, Suffix::Record}};
    for (const auto& s : kSuffixes) {
        const std::wstring suffix = s.suffix;
        if (name.size() <= suffix.size() ||
            !NamesEqualIgnoringCase(name.substr(name.size() - suffix.size()), suffix))
            continue;
        stamp = name.substr(0, name.size() - suffix.size());
        return IsRunStamp(stamp) ? s.kind : Suffix::None;
    }
    return Suffix::None;
}

// "Morva_<stamp>" of "Morva_<stamp>.txt".
std::wstring StemOf(const std::wstring& name) { return name.substr(0, name.size() - 4); }

// A stamp that retention may judge: its list read, of this product.
struct RankedStamp {
    RunRank rank;
    const StampFiles* files;
};

}  // namespace

// Stamps with a run folder, or without an install list, are never retired. Nor is a list that is
// damaged or of another product.
std::vector<RetiredRun> RunsOutOfRetention(const std::wstring& morvaFolder, unsigned keep,
                                           const std::wstring& currentStamp) {
    keep = std::max(keep, 1u);  // the newest run's archive is its undo's
    // Stamps compare ignoring letter case, as the folder's names do.
    std::map<std::wstring, StampFiles> stamps;
    const FolderListing listing = Folder(morvaFolder).List();
    for (const ListedEntry& file : listing.files) {
        std::wstring stamp;
        const Suffix kind = SplitStampName(file.name, stamp);
        if (kind == Suffix::None) continue;
        StampFiles& files = stamps[Lower(stamp)];
        (kind == Suffix::Archive ? files.archive
         : kind == Suffix::List  ? files.list
         : kind == Suffix::Log   ? files.log
                                 : files.record) = file.name;
    }
    for (const ListedEntry& folder : listing.folders)
        if (IsRunStamp(folder.name)) stamps[Lower(folder.name)].runFolder = true;

    std::vector<RankedStamp> runs, orphanLists;
    for (const auto& entry : stamps) {
        const StampFiles& files = entry.second;
        if (files.runFolder || files.list.empty()) continue;
        std::optional<InstalledList> list;
        try {
            // Any name of the stamp gives the list's path.
            list = ReadInstalledListOf(morvaFolder + StemOf(files.list) + names::kArchiveSuffix);
        } catch (const RuntimeError&) {
            continue;  // a damaged list: not ours to judge
        }
        if (!list || !IsListOfThisProduct(*list, morvaFolder)) continue;
        const RankedStamp ranked{RunRank{list->order.sequence, StemOf(files.list)}, &files};
        (files.archive.empty() ? orphanLists : runs).push_back(ranked);
    }
    // With fewer runs with archives than `keep`, nothing is retired, not even orphan lists.
    if (runs.size() < keep) return {};

    auto higherFirst = [](const RankedStamp& a, const RankedStamp& b) { return b.rank < a.rank; };
    std::sort(runs.begin(), runs.end(), higherFirst);
    // Example: keep 2 and runs ranked 5, 4, 3. Runs 5 and 4 stay, the lowest kept is 4, and 3 plus
    // any orphan below 4 are retired.
    const RunRank lowestKept = runs[keep - 1].rank;
    std::vector<RankedStamp> retired(runs.begin() + keep, runs.end());
    for (const RankedStamp& orphan : orphanLists)
        if (orphan.rank < lowestKept) retired.push_back(orphan);
    // Oldest first, so deletions go from the oldest run up.
    std::sort(retired.begin(), retired.end(),
              [](const RankedStamp& a, const RankedStamp& b) { return a.rank < b.rank; });

    std::vector<RetiredRun> out;
    for (const RankedStamp& run : retired) {
        // The run that just ended counts among the kept, and it is kept.
        if (NamesEqualIgnoringCase(run.rank.stamp, currentStamp)) continue;
        RetiredRun gone{run.rank.stamp, {}};
        // The archive first: a deletion cut short leaves a list without its
        // archive, which the next retention finishes, never an archive
        // without its list, which it would keep for good.
        for (const std::wstring* name : {&run.files->archive, &run.files->record, &run.files->list, &run.files->log})
            if (!name->empty()) gone.files.push_back(*name);
        out.push_back(std::move(gone));
    }
    return out;
}

// The command line takes precedence over the settings file. Unusable settings are logged and keep
// every archive.
void ApplyRetention(const RunPlan& plan, const std::optional<unsigned>& commandLine, RunLog& log) {
    const std::wstring prefix = L"conservazione: ";
    try {
        std::optional<unsigned> keep = commandLine;
        std::wstring source = L"/keep:";
        if (!keep) {
            try {
                keep = ReadProductSettings(plan.MorvaFolder).keep;
                source = kProductSettingsFileName;
            } catch (const RuntimeError& error) {
                log.Line(prefix + L"impostazioni non utilizzabili, conservati tutti gli archivi: " + error.Text());
                log.Flush();
                return;
            }
        }
        if (!keep) return;  // every run is kept, as by default
        log.Line(prefix + L"ultimi " + std::to_wstring(*keep) + L" aggiornamenti (" + source + L")");
        const FileSystem fs;
        for (const RetiredRun& run : RunsOutOfRetention(plan.MorvaFolder, *keep, plan.RunStamp)) {
            for (const std::wstring& name : run.files) {
                // Not forced: an archive someone made read-only is one they
                // mean to keep.
                const DWORD code = fs.TryDeleteFile(plan.MorvaFolder + name);
                // The first file that cannot be deleted stops that run's remaining files, which
                // keeps the archive-before-list order intact. The next run is still processed.
                if (code != ERROR_SUCCESS) {
                    log.Line(prefix + L"non tolto " + name + L" (" + SystemMessage(code) + L"): gli altri file di " +
                             run.stamp + L" restano");
                    break;
                }
                log.Line(prefix + L"tolto " + name);
            }
        }
    } catch (const RuntimeError& error) {
        log.Line(prefix + L"non eseguita: " + error.Text());
    } catch (const std::exception& error) {
        log.Line(prefix + L"non eseguita: " + Widen(error.what()));
    }
    log.Flush();
}

}  // namespace sorvane
