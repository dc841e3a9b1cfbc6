// "/verifica" on a small product whose record is the one an update leaves:
// every program file hashed whole, the altered and missing ones listed, the
// files the record does not name listed apart and left alone, and no
// verdict without a record that reads. Real files, the product's real lock.
#include <gtest/gtest.h>

#include <functional>

#include "Error.h"
#include "Manifest.h"
#include "Recovery.h"
#include "RunLock.h"
#include "RunPlan.h"
#include "Verification.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::map<std::wstring, std::string> kRelease = {
    {L"Morva2000\\prog.exe", "programma principale"},
    {L"Morva2000\\lib\\util.dll", "libreria comune"},
    {L"Morva2000\\Stampe\\fattura.rpt", "modello di fattura"},
    {L"leggimi.txt", "note della versione"},
};

class Verification : public ::testing::Test {
protected:
    void SetUp() override { MakeTree(release.Path(), kRelease); }

    // A product as an update leaves it: the release's files, the record of
    // them, and the customer's data beside them.
    RunPlan MakeProduct(const TempDir& product) {
        MakeTree(product.Path(), kRelease);
        MakeTree(product.Path(), {{L"Archivi\\Clienti.dbf", "dati del cliente"}});
        RunPlan plan = MakeRunPlan(app.Path(), product.Path(), L"AGGIORNA", RunStampNow(), app.Path());
        WriteInstalledManifest(plan.MorvaFolder, RecordInstalledFiles(plan.MorvaFolder, MakeManifest(release.Path())));
        return plan;
    }

    std::optional<VerificationReport> Verify(const RunPlan& plan, RunRefusal* refusal = nullptr) {
        DeleteFileW(logPath.c_str());
        RunLog log(logPath);
        return VerifyInstalledPrograms(plan, op, log, refusal);
    }

    TempDir app{L"app"};
    TempDir release{L"rilascio"};
    RecordingOperator op;
    std::wstring logPath = app / L"verifica.log";
};

}  // namespace

TEST_F(Verification, TheProductAgainstItsRecord) {
    using Paths = std::vector<std::wstring>;
    const struct Case {
        const char* name;
        std::function<void(const std::wstring& folder)> change;
        VerificationResult result;
        Paths altered, missing, extra;
        const wchar_t* summary;
        std::vector<const char*> logged;
    } cases[] = {
        {"untouched", [](const std::wstring&) {}, VerificationResult::AsInstalled, {}, {}, {},
         L"Programmi Morva verificati: tutti i file sono quelli installati",
         {"registrazione dei file installati: 4 file, manifesto ", "letti 4 file, 72 byte, in "}},
        // The same size and time-blind: only the hash finds the altered file.
        {"altered, missing, extra",
         [](const std::wstring& folder) {
             WriteFileBytes(folder + L"Morva2000\\prog.exe", "programma PRINCIPALE");
             ASSERT_TRUE(DeleteFileW((folder + L"Morva2000\\lib\\util.dll").c_str()));
             WriteFileBytes(folder + L"Morva2000\\Stampe\\mia.rpt", "modello del cliente");
         },
         VerificationResult::Differs, {L"Morva2000\\prog.exe"}, {L"Morva2000\\lib\\util.dll"},
         {L"Morva2000\\Stampe\\mia.rpt"}, L"Verifica dei Programmi Morva: 1 file alterato, 1 file mancante",
         {"alterato: Morva2000\\prog.exe", "mancante: Morva2000\\lib\\util.dll",
          "in più (non toccato): Morva2000\\Stampe\\mia.rpt", "letti 3 file, 57 byte, in "}},
        {"no record",
         [](const std::wstring& folder) { ASSERT_TRUE(DeleteFileW(InstalledManifestPath(folder).c_str())); },
         VerificationResult::NoRecord, {}, {}, {},
         L"Programmi Morva non verificabili: manca la registrazione dei file installati",
         {"registrazione dei file installati: assente"}},
        {"damaged record",
         [](const std::wstring& folder) {
             const std::wstring path = InstalledManifestPath(folder);
             SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
             WriteFileBytes(path, ReadFileBytes(path) + "di troppo\r\n");
         },
         VerificationResult::DamagedRecord, {}, {}, {},
         L"Programmi Morva non verificabili: la registrazione dei file installati è danneggiata",
         {"registrazione dei file installati: danneggiata", "  motivo: 13 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir product(L"prodotto");
        const RunPlan plan = MakeProduct(product);
        c.change(plan.MorvaFolder);
        const auto before = ReadTree(product.Path());
        const std::optional<VerificationReport> report = Verify(plan);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->result, c.result);
        EXPECT_EQ(report->altered, c.altered);
        EXPECT_EQ(report->missing, c.missing);
        EXPECT_EQ(report->extra, c.extra);
        EXPECT_EQ(VerificationSummary(*report, plan.MorvaFolder), c.summary);
        // It reads only: the customer's file below Morva2000 too.
        EXPECT_EQ(ReadTree(product.Path()), before);
        const std::string log = ReadFileBytes(logPath);
        for (const char* line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(log.find("esito: " + Narrow(c.summary)), std::string::npos) << log;
        EXPECT_EQ(log.find("Archivi"), std::string::npos) << log;
    }
}

// The operator's message names every file up to its limit, and leaves the
// rest to the log.
TEST_F(Verification, TheMessageListsTheFilesAndCountsTheRest) {
    VerificationReport report;
    report.result = VerificationResult::Differs;
    report.altered = {L"Morva2000\\a.exe", L"Morva2000\\b.exe", L"Morva2000\\c.exe"};
    report.missing = {L"Morva2000\\d.dll"};
    const std::wstring text = VerificationMessage(report, L"Q:\\", 2);
    EXPECT_EQ(text.rfind(L"Verifica dei Programmi Morva: 3 file alterati, 1 file mancante\r\n", 0), 0u) << text;
    EXPECT_NE(text.find(L"\r\n  Morva2000\\b.exe\r\n  ... e altri 1 (elenco completo nel registro)"),
              std::wstring::npos)
        << text;
    EXPECT_EQ(text.find(L"c.exe"), std::wstring::npos) << text;
    EXPECT_NE(text.find(L"File mancanti:\r\n  Morva2000\\d.dll"), std::wstring::npos) << text;
}

// Another program's run holds the product: nothing is read, and the
// operator is told.
TEST_F(Verification, AnotherRunHoldsTheProduct) {
    TempDir product(L"prodotto");
    const RunPlan plan = MakeProduct(product);
    const std::optional<RunLock> held = RunLock::Take(ProductLockPath(plan.MorvaFolder), {plan.MorvaFolder, L"x"});
    ASSERT_TRUE(held);
    RunRefusal refusal = RunRefusal::None;
    EXPECT_FALSE(Verify(plan, &refusal));
    EXPECT_EQ(refusal, RunRefusal::LiveRun);
    EXPECT_EQ(op.MessageTexts(), std::vector<std::wstring>{kLiveRunText});
}
