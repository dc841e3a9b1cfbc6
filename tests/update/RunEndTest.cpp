// One end for every run: a run that ends by itself after a given step, and
// the same run stopped dead there and recovered at the next start, leave the
// product, the archives, the lists beside them and the last-installed record
// alike; for an update, an undo, and an undo of an undo. Real files, the
// real archiver and a signed package; only the server's phases stand in.
#include <gtest/gtest.h>

#include <regex>

#include "Error.h"
#include "FileSystem.h"
#include "LastInstalled.h"
#include "IndexRecords.h"
#include "Process.h"
#include "Recovery.h"
#include "RunKinds.h"
#include "RunStart.h"
#include "signing/SigningFixture.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Tree = std::map<std::wstring, std::string>;

// Thrown through the whole run: nothing after it runs, as when the program
// is killed. Not an error any phase catches.
struct StoppedDead {};

// The points a run can be cut at, by the last journal step written.
enum class At { MovingAside, ArchiveWritten, ArchiveVerified, IntegrationBegun, FinalizeMove };

// The real phases, the package already downloaded. At `at` the run either
// fails (and so ends by itself) or is stopped dead.
class Interrupting : public UpdatePhases {
public:
    // `index`: the server's index, which the run's start reads.
    explicit Interrupting(std::string index) : UpdatePhases(ftp_, true, DemoRoot()), index_(std::move(index)) {}

    SmallServerFile FetchServerFile(const std::wstring& name, std::uint64_t) override {
        SmallServerFile file;
        file.result = SmallServerFile::Result::Missing;
        if (name == kIndexFileName) {
            file.result = SmallServerFile::Result::Fetched;
            file.bytes = index_;
        }
        return file;
    }

    std::optional<At> at;
    bool stopDead = false;

    bool DownloadedPackageIsCurrent(const RunPlan&) override { return true; }
    bool AcquireProgramsControl(const RunPlan& plan, const std::vector<RelativeEntry>& aside, Operator& op) override {
        const bool ok = UpdatePhases::AcquireProgramsControl(plan, aside, op);
        return ok && !Cut(At::MovingAside);
    }
    bool ArchiveReplacedPrograms(const RunPlan& plan, Operator& op, const std::function<void()>& written,
                                 std::vector<ArchivedFile>& archived) override {
        return UpdatePhases::ArchiveReplacedPrograms(
            plan, op,
            [&] {
                written();
                if (Cut(At::ArchiveWritten)) ThrowError(ERROR_INVALID_DATA, plan.ArchiveZipPath);
            },
            archived);
    }
    IntegrationResult IntegrateUpdate(const RunPlan& plan, Operator& op, const std::function<void()>& begins) override {
        if (Cut(At::ArchiveVerified)) return {};
        IntegrationResult result = UpdatePhases::IntegrateUpdate(plan, op, begins);
        if (Cut(At::IntegrationBegun)) result.ok = false;
        return result;
    }
    // The closing move of new files is cut only dead: a run that fails there
    // rolls back, while its recovery would complete it.
    bool MoveBackupIntoProduct(const std::wstring& morva, const std::wstring& backup, Operator& op,
                               std::wstring* failedFile) override {
        if (at == At::FinalizeMove && stopDead) throw StoppedDead{};
        return UpdatePhases::MoveBackupIntoProduct(morva, backup, op, failedFile);
    }

private:
    // True when the run fails here; throws when it stops dead here.
    bool Cut(At point) {
        if (at != point) return false;
        if (stopDead) throw StoppedDead{};
        return true;
    }
    FtpComponent ftp_;
    std::string index_;
};

const std::wregex kStampName(LR"(Morva_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)");

// What a run leaves in the product folder, with the stamps of its archives
// and lists numbered in their order (the two ways run at other times) and
// without the logs (which tell how the run went, and so differ).
Tree Ending(const std::wstring& product) {
    std::vector<std::wstring> stamps;
    Tree files = ReadTree(product);
    for (const auto& [path, content] : files) {
        std::wsmatch m;
        if (std::regex_search(path, m, kStampName) && std::find(stamps.begin(), stamps.end(), m.str()) == stamps.end())
            stamps.push_back(m.str());
    }
    std::sort(stamps.begin(), stamps.end());
    auto numbered = [&](std::wstring text) {
        for (size_t i = 0; i < stamps.size(); ++i)
            text = std::regex_replace(text, std::wregex(stamps[i]), L"#" + std::to_wstring(i + 1));
        return text;
    };
    Tree ending;
    for (const auto& [path, content] : files) {
        if (path.size() > 4 && path.substr(path.size() - 4) == L".log") continue;
        // The index seen is recorded at each run's start, from a fresh index.
        if (path == kSeenVersionsFileName) continue;
        // An archive is compared by being there: its bytes hold the times of the run.
        std::string value = path.size() > 4 && path.substr(path.size() - 4) == L".zip" ? "<archivio>" : content;
        // Each product has its own identity, each run its own time, each
        // package made its own bytes (the zip holds the times of its making)
        // and each index its own signature.
        if (path.size() > 4 && path.substr(path.size() - 4) == L".txt")
            value = std::regex_replace(
                std::regex_replace(
                    std::regex_replace(
                        std::regex_replace(Narrow(numbered(Widen(value))), std::regex("product [0-9a-f]{32}"),
                                           "product <id>"),
                        std::regex("utc [0-9T:-]+Z"), "utc <time>"),
                    std::regex("sha256 [0-9a-f]{64}"), "sha256 <package>"),
                std::regex("index ([0-9]+) [0-9T:-]+Z [0-9a-f]{64}"), "index $1 <index>");
        ending[numbered(path)] = value;
    }
    return ending;
}

enum class Kind { Update, Undo, UndoOfUndo };

class RunEnd : public ::testing::Test {
protected:
    const Tree oldFiles = {{L"Morva2000\\prog.exe", "old prog"}, {L"Morva2000\\lib\\util.dll", "old util"},
                           {L"Archivi\\dati.dbf", "data"}};
    const Tree packageFiles = {{L"Morva2000\\prog.exe", "new prog"}, {L"Morva2000\\lib\\util.dll", "new util"},
                               {L"Morva2000\\nuovo\\extra.dll", "added"}};
    const PublicationTime kJanuary = 1767225600;  // 2026-01-01

    // A fresh product, the indexed package in the scratch folder, and the runs
    // that come before the one cut (none, the update, or the update and its
    // undo), each ending by itself.
    void Prepare(Kind kind) {
        app = std::make_unique<TempDir>(L"app");
        product = std::make_unique<TempDir>(L"prodotto");
        PlaceArchiver(app->Path());
        MakeTree(product->Path(), oldFiles);
        TempDir package(L"pacchetto");
        MakeTree(package.Path(), packageFiles);
        const RunPlan plan = UpdatePlan();
        MakeTree(plan.TempFolder, {});
        ASSERT_EQ(RunProcessAndWait(L"\"" + plan.ArchiverPath() + L"\" a -r \"" + plan.PackagePath() + L"\" \"" +
                                        package.Path().substr(0, 2) + L"\"",
                                    SW_HIDE, package.Path()),
                  0u);
        index = DemoIndex({plan.PackagePath(), L"AGGIORNA.zip", kJanuary});
        if (kind == Kind::Update) return;
        ASSERT_EQ(Run(Kind::Update, std::nullopt, false), UpdateOutcome::Updated);
        if (kind == Kind::Undo) return;
        ASSERT_EQ(Run(Kind::Undo, std::nullopt, false), UpdateOutcome::Updated);
    }

    RunPlan UpdatePlan() const { return MakeRunPlan(app->Path(), product->Path(), L"AGGIORNA", RunStampNow()); }

    std::wstring NewestArchive() const {
        std::wstring newest;
        for (const ListedEntry& file : Folder(product->Path()).List().files)
            if (std::regex_match(file.name, std::wregex(LR"(Morva_.*\.zip)")) && file.name > newest) newest = file.name;
        return newest;
    }

    // One run of `kind`, cut at `at` (if any); an undo undoes the newest archive.
    std::optional<UpdateOutcome> Run(Kind kind, std::optional<At> at, bool stopDead) {
        Interrupting phases(index);
        phases.at = at;
        phases.stopDead = stopDead;
        RecordingOperator op;
        UpdateKind update(L"127.0.0.1");
        UndoKind undo(NewestArchive());
        RunKindSteps& steps = kind == Kind::Update ? static_cast<RunKindSteps&>(update) : undo;
        const RunPlan plan = kind == Kind::Update
                                 ? UpdatePlan()
                                 : MakeUndoPlan(app->Path(), product->Path(), NewestArchive(), RunStampNow());
        try {
            return StartRun({product->Path()}, plan, steps, phases, op, {});
        } catch (const StoppedDead&) {
            return std::nullopt;
        }
    }

    std::string index;  // the server's, naming the package
    std::unique_ptr<TempDir> app, product;
};

}  // namespace

TEST_F(RunEnd, ARunEndsAlikeByItselfAndRecovered) {
    const struct {
        At at;
        bool completes;  // the new files are in at the end
    } points[] = {{At::MovingAside, false},
                  {At::ArchiveWritten, false},
                  {At::ArchiveVerified, false},
                  {At::IntegrationBegun, false},
                  {At::FinalizeMove, true}};
    for (Kind kind : {Kind::Update, Kind::Undo, Kind::UndoOfUndo}) {
        for (const auto& point : points) {
            SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", cut at " +
                         std::to_string(static_cast<int>(point.at)));
            // By itself.
            Prepare(kind);
            const Tree before = Ending(product->Path());
            const std::optional<UpdateOutcome> outcome = Run(kind, point.at, false);
            ASSERT_TRUE(outcome);
            EXPECT_EQ(*outcome, point.completes ? UpdateOutcome::Updated : UpdateOutcome::Restored);
            const Tree byItself = Ending(product->Path());
            const LastInstalledRecord record = ReadLastInstalledRecord(product->Path() + L"\\");

            // Stopped dead there, then the next start puts the product in order.
            Prepare(kind);
            ASSERT_FALSE(Run(kind, point.at, true));
            RecordingOperator next;
            EXPECT_TRUE(RecoverPendingRuns(product->Path() + L"\\", *app / L"WinRAR.exe", next));
            EXPECT_EQ(Ending(product->Path()), byItself);

            // And what that end is: the product as before or as after, and
            // the package the record names.
            Tree files;
            for (const auto& [path, content] : byItself)
                if (!std::regex_search(path, std::wregex(LR"(^#|sorvane-ultimo|sorvane-versioni)"))) files[path] = content;
            Tree beforeFiles;
            for (const auto& [path, content] : before)
                if (!std::regex_search(path, std::wregex(LR"(^#|sorvane-ultimo|sorvane-versioni)"))) beforeFiles[path] = content;
            if (!point.completes) {
                EXPECT_EQ(files, beforeFiles);
            }
            const bool packageIn = (kind == Kind::Undo) != point.completes;
            EXPECT_EQ(files.count(L"Morva2000\\nuovo\\extra.dll"), packageIn ? 1u : 0u);
            const bool undone = kind == Kind::Undo ? point.completes : kind == Kind::UndoOfUndo && !point.completes;
            EXPECT_EQ(IsUndone(record, L"AGGIORNA.zip", kJanuary), undone);
            EXPECT_EQ(record.installed, kind == Kind::Update && !point.completes
                                            ? std::nullopt
                                            : std::optional<PublicationTime>(kJanuary));
        }
    }
}
