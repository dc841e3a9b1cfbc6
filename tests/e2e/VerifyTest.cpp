// "/verifica" end to end: the real sorvane.exe checks a product whose record
// is the one an update leaves, unattended (exit code, log, console) and from
// the window's menu.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>

#include "Error.h"
#include "FileSystem.h"
#include "MainWindowIds.h"
#include "Manifest.h"
#include "Process.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

class Verify : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* program : {L"sorvane.exe", L"sorvane.com"})
            FileSystem().CopyFile(TestBinFolder() + L"\\" + program, appDir / program);
        MakeProduct();
    }

    // The sample product on Q: with the record an update of its release leaves.
    void MakeProduct() {
        q = EmptyQDrive();
        MakeTree(q, kProduct);
        // The release: the product's program files, as the vendor published them.
        Tree programs;
        for (const auto& entry : kProduct)
            if (entry.first.rfind(L"Morva2000\\", 0) == 0) programs.insert(entry);
        MakeTree(release.Path(), programs);
        WriteInstalledManifest(q, RecordInstalledFiles(q, MakeManifest(release.Path())));
    }

    // One file altered (its size kept: only its hash tells), one missing,
    // one the release does not have.
    void DamageProduct() {
        WriteFileBytes(q + L"Morva2000\\prog.exe", "OLD PROG");
        ASSERT_TRUE(DeleteFileW((q + L"Morva2000\\lib\\util.dll").c_str()));
        WriteFileBytes(q + L"Morva2000\\Stampe\\mio.rpt", "the customer's own");
    }

    DWORD RunSilently(const std::wstring& arguments) {
        DeleteFileW(logCopy.c_str());
        return RunProgram(appDir.Path(), L"/verifica /silent /folder:" + q + L" \"/log:" + logCopy + L"\" " + arguments);
    }

    TempDir appDir{L"app"};
    TempDir release{L"rilascio"};
    std::wstring q;
    std::wstring logCopy = appDir / L"verifica.log";
    ProgramSession program;
};

}  // namespace

TEST_F(Verify, UnattendedExitCodesAndLog) {
    const struct {
        const char* name;
        std::function<void()> change;
        DWORD exitCode;
        std::vector<std::string> logged;
    } cases[] = {
        {"untouched", [] {}, 0,
         {"esito: Programmi Morva verificati: tutti i file sono quelli installati", "letti 4 file, 35 byte, in "}},
        {"altered, missing, extra", [this] { DamageProduct(); }, 6,
         {"alterato: Morva2000\\prog.exe", "mancante: Morva2000\\lib\\util.dll",
          "in più (non toccato): Morva2000\\Stampe\\mio.rpt", "letti 3 file, 27 byte, in ",
          "esito: Verifica dei Programmi Morva: 1 file alterato, 1 file mancante"}},
        {"no record", [this] { ASSERT_TRUE(DeleteFileW(InstalledManifestPath(q).c_str())); }, 7,
         {"esito: Programmi Morva non verificabili: manca la registrazione dei file installati"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeProduct();
        c.change();
        const Tree before = ReadTree(q);
        EXPECT_EQ(RunSilently(L""), c.exitCode);
        EXPECT_EQ(ReadTree(q), before);
        const std::string log = ReadFileBytes(logCopy);
        for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(log.find("codice di uscita: " + std::to_string(c.exitCode)), std::string::npos) << log;
    }

    // What sorvane.com prints for a batch file: the outcome and the lists
    // (the product as the last case left it, without its record).
    std::string output;
    const DWORD code = RunProcessCapturingOutput(L"\"" + (appDir / L"sorvane.com") + L"\" /verifica /silent /folder:" + q,
                                                 output);
    EXPECT_EQ(code, 7u) << output;
    EXPECT_NE(output.find("sorvane: verifica non eseguita (codice di uscita 7)"), std::string::npos) << output;
    MakeProduct();
    DamageProduct();
    output.clear();
    EXPECT_EQ(RunProcessCapturingOutput(L"\"" + (appDir / L"sorvane.com") + L"\" /verifica /silent /folder:" + q, output),
              6u);
    for (const char* printed : {"sorvane: file dei Programmi Morva alterati o mancanti (codice di uscita 6)",
                                "File alterati (diversi da quelli installati):\r\n  Morva2000\\prog.exe",
                                "File mancanti:\r\n  Morva2000\\lib\\util.dll", "Morva2000\\Stampe\\mio.rpt"})
        EXPECT_NE(output.find(printed), std::string::npos) << printed << "\n" << output;
}

// Another program's run holds the product: no verdict, and the log says why.
TEST_F(Verify, AnotherRunHoldsTheProduct) {
    WriteFileBytes(q + L"sorvane.lock", "product Q:\\\r\ntoken 0123456789abcdef0123456789abcdef\r\n");
    HeldFile lock(q + L"sorvane.lock");
    EXPECT_EQ(RunSilently(L""), 7u);
    const std::string log = ReadFileBytes(logCopy);
    EXPECT_NE(log.find("Un altro aggiornamento dei Programmi Morva è in corso su questa cartella."), std::string::npos)
        << log;
    EXPECT_EQ(log.find("esito:"), std::string::npos) << log;
}

// From the window: "Strumenti", "Verifica programmi installati", the result
// in the program's message box; the window stays.
TEST_F(Verify, FromTheWindowsMenu) {
    DamageProduct();
    ASSERT_TRUE(program.Start(appDir.Path(), 30000, L"/folder:" + q));
    PostMessageW(program.Main(), WM_COMMAND, MAKEWPARAM(IdVerify, 0), 0);
    const MessageBoxWindow box = WaitForMessageBox(program.Pid(), 60000);
    ASSERT_TRUE(box);
    EXPECT_EQ(box.text.rfind(L"Verifica dei Programmi Morva: 1 file alterato, 1 file mancante\r\n", 0), 0u) << box.text;
    EXPECT_NE(box.text.find(L"File in più in Morva2000, non installati dall'aggiornamento (non toccati):\r\n"
                            L"  Morva2000\\Stampe\\mio.rpt"),
              std::wstring::npos)
        << box.text;
    box.Answer(IDOK);
    EXPECT_FALSE(program.Ended(1000));
    EXPECT_EQ(ReadFileBytes(q + L"Morva2000\\Stampe\\mio.rpt"), "the customer's own");
}
