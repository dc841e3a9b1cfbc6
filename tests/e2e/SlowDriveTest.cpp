// The product box pointing at a drive that does not answer, as a mapped
// drive whose server has gone: a real FUSE file system
// (tests/support/blockingfs.py) mounted on a folder and reached as R:, whose
// every look-up below its root waits while a gate file exists. The window
// must keep answering, follow the answer once the drive gives it, and close
// whatever the drive does.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "Error.h"
#include "FileSystem.h"
#include "MainWindowIds.h"
#include "e2e/SampleProduct.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The share's files live in `content`; R: reaches them through the mount.
// The gate file lives on the local disk, so opening and closing it never
// waits on the mount.
class SlowDrive {
public:
    SlowDrive(const std::wstring& content, const std::wstring& scratch)
        : mount_(scratch + L"\\mnt"), gate_(scratch + L"\\gate"), link_(DriveLetterLink(L'R')) {
        const std::string mount = UnixPath(scratch) + "/mnt";
        mountUnix_ = mount;
        // In the background, its output away from the test's: the file
        // system outlives the shell that starts it.
        started_ = RunLinuxCommand("(setsid /usr/bin/python3 '" SORVANE_BLOCKINGFS "' '" + UnixPath(content) +
                                   "' '" + mount + "' --gate '" + UnixPath(scratch) + "/gate' --lifetime 300 > '" +
                                   UnixPath(scratch) + "/fs.log' 2>&1 < /dev/null &)") == 0 &&
                   WaitUntil([&] { return IsFile(mount_ + L".ready"); }, 20000) &&
                   RunLinuxCommand("ln -sfn '" + mount + "' '" + link_ + "'") == 0;
    }
    ~SlowDrive() {
        Release();
        RunLinuxCommand("rm -f '" + link_ + "'; umount '" + mountUnix_ + "' 2>/dev/null || umount -l '" +
                        mountUnix_ + "'");
        // The file system removes its marker once its loop has ended.
        WaitUntil([&] { return !IsFile(mount_ + L".ready"); }, 10000);
    }
    SlowDrive(const SlowDrive&) = delete;
    SlowDrive& operator=(const SlowDrive&) = delete;

    bool Ok() const { return started_ && IsFolder(L"R:\\Prodotto"); }
    // From now on every look-up on R: below its root waits.
    void Block() { WriteFileBytes(gate_, ""); }
    void Release() { DeleteFileW(gate_.c_str()); }

private:
    std::wstring mount_, gate_;
    std::string link_, mountUnix_;
    bool started_ = false;
};

// The window answers a message within 2 s (it answers in milliseconds when
// its thread is free).
bool Answers(HWND window) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result) != 0;
}

// Types as TypeInto does, but gives up after 2 s: the box's change event
// runs on the window's thread.
bool TypedAtOnce(HWND edit, const std::wstring& text) {
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 2000,
                               &result) != 0 &&
           TextOf(edit) == text;
}

bool Starts(const std::wstring& text, const std::wstring& prefix) { return text.rfind(prefix, 0) == 0; }

class SlowDriveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (RunLinuxCommand("test -c /dev/fuse && test -w /dev/fuse") != 0)
            GTEST_SKIP() << "/dev/fuse is missing or not writable here: the slow drive is a FUSE file system, "
                            "which needs /dev/fuse and root";
        MakeTree(content.Path(), {{L"Prodotto\\Morva2000\\", ""}, {L"Prodotto\\Archivi\\", ""}, {L"Vuoto\\", ""}});
        drive = std::make_unique<SlowDrive>(content.Path(), scratch.Path());
        ASSERT_TRUE(drive->Ok()) << "the FUSE file system did not come up as R: (is python3-fusepy installed?)";
        const std::wstring q = EmptyQDrive();
        MakeTree(q, kProduct);
        WriteFileBytes(serverRoot / L"AGGIORNA.zip", "listed only");
        FtpBehaviour behaviour;
        behaviour.port = CompiledFtpPort();
        server = std::make_unique<FtpServer>(serverRoot.Path(), behaviour);
        FileSystem().CopyFile(TestBinFolder() + L"\\sorvane.exe", appDir / L"sorvane.exe");
        ASSERT_TRUE(program.Start(appDir.Path()));
        main = program.Main();
        folderBox = program.Control(IdMorvaFolder);
        packageBox = program.Control(IdUpdatingZipFile);
        archiveBox = program.Control(IdArchiveZipFile);
        ASSERT_TRUE(WaitUntil([&] { return program.RunEnabled(); }, 30000));
    }

    void TearDown() override {
        // The program first: its checks hold calls on the mount.
        program.Terminate();
        if (drive) drive->Release();
    }

    TempDir content{L"share"};
    TempDir scratch{L"fuse"};
    TempDir appDir{L"app"};
    TempDir serverRoot{L"ftp"};
    std::unique_ptr<SlowDrive> drive;  // before the folders above go
    std::unique_ptr<FtpServer> server;
    ProgramSession program;
    HWND main = nullptr, folderBox = nullptr, packageBox = nullptr, archiveBox = nullptr;
};

}  // namespace

TEST_F(SlowDriveWindow, KeepsAnsweringWhileTheDriveWaitsAndFollowsTheLatestAnswer) {
    const std::wstring archiveBefore = TextOf(archiveBox);
    ASSERT_TRUE(Starts(archiveBefore, L"Q:\\Morva_")) << Narrow(archiveBefore);

    drive->Block();
    ASSERT_TRUE(TypedAtOnce(folderBox, L"R:\\Prodotto"));
    // Past the pause before a check: the check now waits on R:, the window not.
    Sleep(1000);
    EXPECT_TRUE(Answers(main));
    EXPECT_FALSE(program.RunEnabled());
    EXPECT_EQ(TextOf(archiveBox), archiveBefore);  // no answer yet
    EXPECT_TRUE(TypedAtOnce(packageBox, L"AGGIORNA.zip"));
    Sleep(1000);
    EXPECT_TRUE(Answers(main));
    EXPECT_FALSE(program.RunEnabled());

    // Another drive's folder is answered while the checks on R: still wait.
    ASSERT_TRUE(TypedAtOnce(folderBox, L"Q:\\"));
    EXPECT_TRUE(program.RunEnabledOnceChecked(5000));
    EXPECT_TRUE(Starts(TextOf(archiveBox), L"Q:\\Morva_"));

    // The latest text: a folder on R: without the marker folders. When R:
    // answers, the earlier checks' answers (a product folder) no longer count.
    ASSERT_TRUE(TypedAtOnce(folderBox, L"R:\\Vuoto"));
    Sleep(1000);
    EXPECT_TRUE(Answers(main));
    EXPECT_FALSE(program.RunEnabled());
    drive->Release();
    EXPECT_TRUE(WaitUntil([&] { return Starts(TextOf(archiveBox), L"R:\\Vuoto\\Morva_"); }, 10000))
        << Narrow(TextOf(archiveBox));
    EXPECT_FALSE(program.RunEnabledOnceChecked());

    // R: answering now: the product folder there allows the run.
    ASSERT_TRUE(TypedAtOnce(folderBox, L"R:\\Prodotto"));
    EXPECT_TRUE(program.RunEnabledOnceChecked(10000));
    EXPECT_TRUE(Starts(TextOf(archiveBox), L"R:\\Prodotto\\Morva_")) << Narrow(TextOf(archiveBox));

    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(program.Ended(15000));
}

TEST_F(SlowDriveWindow, ClosesWhileACheckWaitsOnTheDrive) {
    drive->Block();
    ASSERT_TRUE(TypedAtOnce(folderBox, L"R:\\Prodotto"));
    Sleep(1000);
    EXPECT_TRUE(Answers(main));
    // The drive still waits: the check's thread never returns before the end.
    PostMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_TRUE(program.Ended(10000));
}
