// FTP over TLS against a real loopback server that speaks TLS only: the
// server is judged before anything of the login is sent, and a data
// connection that is not TLS is refused.
#include <gtest/gtest.h>

#include <sstream>

#include "FtpClient.h"
#include "PackageDownload.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Every command the server read, in order.
std::vector<std::string> CommandsRead(const std::wstring& log) {
    std::vector<std::string> commands;
    if (!IsFile(log)) return commands;
    std::istringstream lines(ReadFileBytes(log));
    for (std::string line; std::getline(lines, line);) commands.push_back(line);
    return commands;
}

bool Contains(const std::vector<std::string>& commands, const std::string& command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

void Account(FtpComponent& ftp, const FtpServer& server) {
    ftp.Host = server.Host();
    ftp.UserName = kFtpUserName;
    ftp.Password = kFtpPassword;
    ftp.Tls = CompiledFtpTls();
}

}  // namespace

// Each pin alone admits its server: the build's pins are computed by openssl
// from demo/keys (`openssl x509 -pubkey | openssl pkey -pubin -outform DER`),
// the program hashes the SubjectPublicKeyInfo it reads in the certificate.
TEST(FtpTls, SessionAndDataAreTls12OrLaterWithTheCurrentOrTheNextKey) {
    for (bool nextKey : {false, true}) {
        TempDir root, local, logs;
        MakeTree(root.Path(), {{L"AGGIORNA.zip", Varied(300 * 1024, 3)}});
        FtpBehaviour behaviour;
        behaviour.nextKey = nextKey;
        behaviour.commandLog = logs / L"commands.txt";
        FtpServer server(root.Path(), behaviour);
        FtpComponent ftp;
        Account(ftp, server);
        ASSERT_EQ(ftp.Tls.serverKeyPins.size(), 2u);
        ftp.Tls.serverKeyPins = {ftp.Tls.serverKeyPins[nextKey ? 1 : 0]};
        ASSERT_NO_THROW(ftp.Connect()) << nextKey;
        ftp.ChangeDirectory(L"\\");
        ftp.DownloadFile(L"AGGIORNA.zip", local.Path());

        EXPECT_EQ(ReadFileBytes(local / L"AGGIORNA.zip"), Varied(300 * 1024, 3));
        const std::wstring protection = ftp.Protection();
        std::printf("negotiated: %ls\n", protection.c_str());
        EXPECT_TRUE(protection.rfind(L"TLS 1.2", 0) == 0 || protection.rfind(L"TLS 1.3", 0) == 0)
            << Narrow(protection);
        const std::vector<std::string> commands = CommandsRead(behaviour.commandLog);
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[0], "AUTH");
        EXPECT_EQ(commands[1], "USER");
        EXPECT_TRUE(Contains(commands, "PROT"));
    }
}

// The server is not the one the build trusts, or offers no TLS: the login
// ends before USER, with a reason in Italian for the status line.
TEST(FtpTls, UntrustedServersAreRefusedBeforeTheAccountIsSent) {
    struct Case {
        const char* label;
        bool serverTls;
        bool wrongPin;
        bool noPins;  // the chain is checked: a self-signed certificate is no trusted one
        std::wstring reason;
    };
    const Case cases[] = {
        {"wrong pin", true, true, false, L"chiave del server FTP non riconosciuta"},
        {"no AUTH TLS", false, false, false, L"il server FTP non offre la cifratura (AUTH TLS)"},
        {"untrusted chain", true, false, true, L"certificato del server FTP non valido"},
    };
    for (const Case& c : cases) {
        TempDir root, logs;
        FtpBehaviour behaviour;
        behaviour.tls = c.serverTls;
        behaviour.commandLog = logs / L"commands.txt";
        FtpServer server(root.Path(), behaviour);
        FtpComponent ftp;
        Account(ftp, server);
        if (c.wrongPin) ftp.Tls.serverKeyPins = {std::array<std::uint8_t, 32>{1, 2, 3}};
        if (c.noPins) ftp.Tls.serverKeyPins.clear();

        std::wstring reason;
        FtpError::Kind kind = FtpError::Kind::Link;
        try {
            ftp.Connect();
        } catch (const FtpError& error) {
            reason = error.Reason();
            kind = error.ErrorKind();
        }
        EXPECT_EQ(kind, FtpError::Kind::Security) << c.label;
        EXPECT_EQ(reason, c.reason) << c.label;
        const std::vector<std::string> commands = CommandsRead(behaviour.commandLog);
        EXPECT_TRUE(Contains(commands, "AUTH")) << c.label;
        EXPECT_FALSE(Contains(commands, "USER")) << c.label;
        EXPECT_FALSE(Contains(commands, "PASS")) << c.label;
    }
}

// What the start-up shows in the status line, and that the program then
// counts as not connected.
TEST(FtpTls, StartUpGivesTheReasonAServerIsNotTrusted) {
    TempDir root;
    FtpBehaviour plain;
    plain.tls = false;
    FtpServer server(root.Path(), plain);
    FtpComponent ftp;
    ServerFileList files;
    std::wstring why;
    EXPECT_FALSE(ConnectAndListServer(ftp, server.Host(), files, &why));
    EXPECT_EQ(why, L"il server FTP non offre la cifratura (AUTH TLS)");
    EXPECT_EQ(files.Count(), 0u);
}

// The server says "200" to PROT P and then sends in clear: nothing of that
// data connection is used, for a listing or a download.
TEST(FtpTls, PlainDataConnectionAfterProtPIsRefused) {
    TempDir root, local;
    MakeTree(root.Path(), {{L"AGGIORNA.zip", Varied(200 * 1024, 4)}});
    FtpBehaviour behaviour;
    behaviour.plainData = true;
    FtpServer server(root.Path(), behaviour);
    FtpComponent ftp;
    Account(ftp, server);
    ftp.ReceiveTimeout = 5000;
    ASSERT_NO_THROW(ftp.Connect());

    for (int operation = 0; operation < 2; ++operation) {
        std::wstring reason;
        FtpError::Kind kind = FtpError::Kind::Link;
        try {
            if (operation == 0)
                ftp.ChangeDirectory(L"\\");
            else
                ftp.DownloadFile(L"AGGIORNA.zip", local.Path());
        } catch (const FtpError& error) {
            reason = error.Reason();
            kind = error.ErrorKind();
        }
        EXPECT_EQ(kind, FtpError::Kind::Security) << operation;
        EXPECT_EQ(reason.rfind(L"connessione dati non cifrata", 0), 0u) << Narrow(reason);
    }
    EXPECT_EQ(ftp.EntryCount(), 0);
    EXPECT_TRUE(ReadTree(local.Path()).empty());
}
