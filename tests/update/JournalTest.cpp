// The journal's one writer and one reader: every line the writer makes reads
// back, and nothing else does.
#include <gtest/gtest.h>

#include "Journal.h"
#include "ProductRecords.h"
#include "RunPlan.h"
#include "support/TestSupport.h"

using namespace sorvane;
using sorvane::Step;
using namespace sorvane::test;

namespace {

// A version 3 header with the archive given as a full path. Its first line, "sorvane journal 3"
// plus CR LF, is 19 characters, so substr(19) on this or on kNumberedHeader keeps only the input
// lines, and the cases below put a different version line in front of them.
const char kHeader[] =
    "sorvane journal 3\r\nstamp Morva_2024-01-02_03-04-05\r\nproduct Q:\\\r\npackage AGGIORNA.zip\r\n"
    "archive Q:\\Morva_2024-01-02_03-04-05.zip\r\n";

// A journal of this version: the product by its identity, the run's number
// and time, the archive by its name.
const char kNumberedHeader[] =
    "sorvane journal 4\r\nstamp Morva_2024-01-02_03-04-05\r\nproduct Q:\\\r\n"
    "identity 0123456789abcdef0123456789abcdef\r\nsequence 7\r\nutc 2024-01-02T02:04:05Z\r\n"
    "package AGGIORNA.zip\r\narchive Morva_2024-01-02_03-04-05.zip\r\n";

// Every step line carries a fixed date and time after its words; the reader refuses a step without
// them. Markers and the "finished <outcome>" line go through this helper too:
// StepLine("moving-aside") gives "step moving-aside 2024-01-02 03:04:06" plus CR LF.
std::string StepLine(const std::string& words) { return "step " + words + " 2024-01-02 03:04:06\r\n"; }

}  // namespace

// Everything the writer can write, then read back by the one reader.
TEST(JournalTest, EveryLineTheWriterMakesReadsBack) {
    TempDir dir;
    MakeTree(dir / L"prodotto", {});
    const RunPlan plan = MakeRunPlan(dir / L"app", dir / L"prodotto\\", L"AGGIORNA", L"Morva_2024-01-02_03-04-05");
    {
        JournalInputs inputs;
        inputs.package = plan.PackageName;
        inputs.published = 1765560000;
        // Begin writes the header lines into journal.txt in the plan's run folder; the Record
        // calls below append to it.
        Journal journal = Journal::Begin(plan, inputs);
        for (Step step : {Step::MovingAside, Step::ArchiveWritten, Step::ArchiveVerified, Step::IntegrationBegun,
                          Step::FinalizeMove, Step::Rollback, Step::RestoreMove})
            journal.Record(step);
        // Markers are written after the steps, and none of them may show up in state->steps.
        for (Marker marker : {Marker::SessionEnded, Marker::RecoveryBegun, Marker::RecoveryIncomplete})
            journal.Record(marker);
        // The outcome line comes last; the table below refuses any line after it except
        // session-ended.
        journal.RecordFinished(Outcome::Restored);
    }
    // The journal went out of scope at the closing brace above, so the file is read only after the
    // writer is done with it.
    std::string problem;
    // The reader takes the raw bytes and, when it refuses them, leaves its reason in problem,
    // which the assertion prints.
    const std::optional<JournalState> state =
        ParseJournal(ReadFileBytes(plan.RunFolder + L"\\journal.txt"), &problem);
    ASSERT_TRUE(state) << problem;
    EXPECT_EQ(state->stamp, plan.RunStamp);
    EXPECT_EQ(state->product, plan.MorvaFolder);
    EXPECT_EQ(state->package, L"AGGIORNA.zip");
    // The archive is kept by name only: the stamp plus ".zip", here
    // "Morva_2024-01-02_03-04-05.zip".
    EXPECT_EQ(state->archive, plan.RunStamp + L".zip");
    EXPECT_EQ(state->published, std::optional<std::int64_t>(1765560000));
    // The first run of a product: the identity made then, number 1.
    EXPECT_EQ(state->order.product, ReadProductIdentity(plan.MorvaFolder).value_or(L"none"));
    EXPECT_EQ(state->order.sequence, 1u);
    // Only the time's form is checked; the table shows that a space-separated local time is
    // refused.
    EXPECT_TRUE(IsUtcText(state->order.utc));
    // Markers never count as steps.
    EXPECT_EQ(state->steps, (std::vector<Step>{Step::MovingAside, Step::ArchiveWritten, Step::ArchiveVerified,
                                               Step::IntegrationBegun, Step::FinalizeMove, Step::Rollback,
                                               Step::RestoreMove}));
    EXPECT_EQ(state->finished, std::optional<Outcome>(Outcome::Restored));
    EXPECT_EQ(state->kind, RunKind::Update);
}

// An undo's journal: its kind, the package it takes away, what leaves.
TEST(JournalTest, AnUndosLinesReadBack) {
    TempDir dir;
    MakeTree(dir / L"prodotto", {});
    // For an undo, the package is an earlier run's archive, and the update being undone is named
    // apart in undonePackage.
    const RunPlan plan =
        MakeRunPlan(dir / L"app", dir / L"prodotto\\", L"Morva_2024-01-01_00-00-00.zip", L"Morva_2024-01-02_03-04-05");
    JournalInputs inputs;
    inputs.kind = RunKind::Undo;
    inputs.package = L"Morva_2024-01-01_00-00-00.zip";
    inputs.published = 1765560000;
    inputs.undonePackage = L"AGGIORNA.zip";
    inputs.leaving = {{false, L"Morva2000\\nuovo\\extra.dll"}, {true, L"Morva2000\\nuovo"}};
    {
        Journal journal = Journal::Begin(plan, inputs);
        // One step is enough; every undo input is in the header that Begin writes.
        journal.Record(Step::MovingAside);
    }
    std::string problem;
    const std::optional<JournalState> state = ParseJournal(ReadFileBytes(plan.RunFolder + L"\\journal.txt"), &problem);
    ASSERT_TRUE(state) << problem;
    EXPECT_EQ(state->kind, RunKind::Undo);
    EXPECT_EQ(state->package, L"Morva_2024-01-01_00-00-00.zip");
    EXPECT_EQ(state->undonePackage, L"AGGIORNA.zip");
    EXPECT_EQ(state->published, std::optional<std::int64_t>(1765560000));
    ASSERT_EQ(state->leaving.size(), 2u);
    EXPECT_EQ(state->leaving[0].relative, L"Morva2000\\nuovo\\extra.dll");
    EXPECT_FALSE(state->leaving[0].folder);
    EXPECT_TRUE(state->leaving[1].folder);
}

// Each case is a whole journal text run through the reader alone. A last line with no line feed
// counts as a step never begun and is ignored. Inputs must come before any step or marker, and
// each appears once. Versions 2 to 4 are read, while 1 and 5 are refused. Version 4 needs its
// identity, number and UTC time, and version 3 may not carry an identity.
TEST(JournalTest, TextsThroughTheReader) {
    struct Case {
        const char* what;
        std::string text;
        // False means ParseJournal must return no state and give a reason.
        bool readable;
        std::optional<Step> last;  // when readable
        // Whether a "finished" outcome line was read; a session-ended line after it still leaves
        // this true.
        bool finished;
    } cases[] = {
        {"inputs only", kHeader, true, std::nullopt, false},
        {"a marker after a step is no step", std::string(kHeader) + StepLine("integration-begun") + StepLine("session-ended"),
         true, Step::IntegrationBegun, false},
        {"markers around the closing move", std::string(kHeader) + StepLine("finalize-move") + StepLine("session-ended") +
                                                StepLine("recovery-begun") + StepLine("recovery-incomplete"),
         true, Step::FinalizeMove, false},
        {"finished", std::string(kHeader) + StepLine("finalize-move") + StepLine("finished updated"), true,
         Step::FinalizeMove, true},
        // Cut while being written: the step had not begun.
        {"a torn last line", std::string(kHeader) + StepLine("moving-aside") + "step archive-wr", true,
         Step::MovingAside, false},
        {"a torn line end", std::string(kHeader) + StepLine("moving-aside") + "step archive-written 2024-01-02 03:04:06\r",
         true, Step::MovingAside, false},
        {"an unknown step", std::string(kHeader) + StepLine("moving-aside") + StepLine("teleport"), false, {}, false},
        {"an unknown outcome", std::string(kHeader) + StepLine("finished maybe"), false, {}, false},
        {"a step without its time", std::string(kHeader) + "step moving-aside\r\n", false, {}, false},
        {"a newer version", "sorvane journal 5\r\n" + std::string(kNumberedHeader).substr(19), false, {}, false},
        {"a numbered journal", std::string(kNumberedHeader) + StepLine("moving-aside"), true, Step::MovingAside, false},
        {"a numbered journal without its number",
         "sorvane journal 4\r\nstamp Morva_2024-01-02_03-04-05\r\nproduct Q:\\\r\n"
         "identity 0123456789abcdef0123456789abcdef\r\nutc 2024-01-02T02:04:05Z\r\npackage A.zip\r\narchive M.zip\r\n" +
             StepLine("moving-aside"),
         false, {}, false},
        {"version 3 without identity", "sorvane journal 4\r\n" + std::string(kHeader).substr(19), false, {}, false},
        {"an identity in version 3", std::string(kHeader) + "identity 0123456789abcdef0123456789abcdef\r\n", false, {},
         false},
        {"an identity that is no identity", std::string(kNumberedHeader) + "identity Q:\\\r\n", false, {}, false},
        {"a number of zero", "sorvane journal 4\r\nsequence 0\r\n", false, {}, false},
        {"a local time for UTC", "sorvane journal 4\r\nutc 2024-01-02 02:04:05\r\n", false, {}, false},
        {"the previous version", "sorvane journal 2\r\n" + std::string(kHeader).substr(19) + StepLine("moving-aside"),
         true, Step::MovingAside, false},
        {"an undo of an undo", std::string(kHeader) + "kind undo\r\nreinstates AGGIORNA.zip\r\n" + StepLine("moving-aside"),
         true, Step::MovingAside, false},
        {"a package both undone and brought back",
         std::string(kHeader) + "kind undo\r\nundoes AGGIORNA.zip\r\nreinstates AGGIORNA.zip\r\n", false, {}, false},
        {"a package brought back in the previous version",
         "sorvane journal 2\r\n" + std::string(kHeader).substr(19) + "kind undo\r\nreinstates AGGIORNA.zip\r\n", false,
         {}, false},
        {"the older version", "sorvane journal 1\r\n" + std::string(kHeader).substr(19), false, {}, false},
        {"an unknown line", std::string(kHeader) + "owner someone\r\n", false, {}, false},
        {"an input twice", std::string(kHeader) + "archive C:\\altro.zip\r\n", false, {}, false},
        {"an input after a step", std::string(kHeader) + StepLine("moving-aside") + "published 1\r\n", false, {}, false},
        {"an input after a marker", std::string(kHeader) + StepLine("session-ended") + "published 1\r\n", false, {}, false},
        // The session can end between the outcome's line and the journal's closing.
        {"the end of the session after the outcome", std::string(kHeader) + StepLine("finalize-move") +
                                                         StepLine("finished updated") + StepLine("session-ended"),
         true, Step::FinalizeMove, true},
        {"a line after the outcome", std::string(kHeader) + StepLine("finished restored") + StepLine("rollback"), false, {},
         false},
        {"a publication time that is no number", std::string(kHeader) + "published 12x\r\n", false, {}, false},
        {"a publication time with a sign", std::string(kHeader) + "published -5\r\n", false, {}, false},
        {"no archive", "sorvane journal 2\r\nstamp Morva_2024-01-02_03-04-05\r\nproduct Q:\\\r\npackage A.zip\r\n" +
                           StepLine("moving-aside"),
         false, {}, false},
        {"empty", "", false, {}, false},
        {"an undo", std::string(kHeader) + "kind undo\r\nundoes AGGIORNA.zip\r\nleaves F Morva2000\\a.dll\r\n" +
                        "leaves D Morva2000\\b\r\n" + StepLine("moving-aside"),
         true, Step::MovingAside, false},
        {"what leaves without an undo", std::string(kHeader) + "leaves F Morva2000\\a.dll\r\n", false, {}, false},
        {"an undone package without an undo", std::string(kHeader) + "undoes AGGIORNA.zip\r\n", false, {}, false},
        {"a kind the writer never writes", std::string(kHeader) + "kind update\r\n", false, {}, false},
        {"a leaving path outside the product", std::string(kHeader) + "kind undo\r\nleaves F ..\\fuori\\vittima.txt\r\n",
         false, {}, false},
        {"a leaving path with a drive", std::string(kHeader) + "kind undo\r\nleaves F C:\\vittima.txt\r\n", false, {},
         false},
        {"a leaving entry of no kind", std::string(kHeader) + "kind undo\r\nleaves X a.dll\r\n", false, {}, false},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case's name, because all the cases share the same
        // assertions.
        SCOPED_TRACE(c.what);
        std::string problem;
        const std::optional<JournalState> state = ParseJournal(c.text, &problem);
        EXPECT_EQ(state.has_value(), c.readable);
        // An unreadable text must still explain itself; there is no state to check beyond that.
        if (!state) {
            EXPECT_FALSE(problem.empty());
            continue;
        }
        // LastStep skips markers and yields no step for a text that holds only inputs.
        EXPECT_EQ(state->LastStep(), c.last);
        EXPECT_EQ(state->finished.has_value(), c.finished);
    }
}
