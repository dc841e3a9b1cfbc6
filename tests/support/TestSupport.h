// Shared test fixtures: real folders on disk, the Q: drive, a second process
// that holds a file, a loopback FTP server, and a recorder of what the
// operator would see.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <string>
#include <vector>

#include "DiskChanges.h"
#include "FtpSecurity.h"
#include "Handles.h"
#include "Operator.h"
#include "RunPlan.h"
#include "UpdateProcedure.h"

namespace sorvane::test {

// ---- files -----------------------------------------------------------------------

// This process's current folder.
std::wstring CurrentDirectory();

// Makes a folder this process's current one for the scope's life (tests of
// relative paths; the program itself never changes it).
class CurrentFolder {
public:
    explicit CurrentFolder(const std::wstring& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::wstring saved_;
};

// A fresh folder that is deleted, read-only content included, when the fixture ends.
class TempDir {
public:
    explicit TempDir(const std::wstring& hint = L"t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& Path() const { return path_; }
    std::wstring operator/(const std::wstring& relative) const;

private:
    std::wstring path_;
};

void WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadFileBytes(const std::wstring& path);
// A file of `size` bytes that takes no room on the disk (its end set, nothing
// written: ext4 under Wine keeps it sparse), as one planted to make a reader
// take gigabytes.
void MakeSparseFile(const std::wstring& path, std::uint64_t size);
// Writes each file (relative path with '\' or '/' -> content), creating folders.
// A relative path ending in '\' or '/' makes an empty folder.
void MakeTree(const std::wstring& root, const std::map<std::wstring, std::string>& files);
// Every file and folder below root: relative path -> content; folders map to
// "<dir>" and are written with a closing '\'.
// The product's lock file at the root, the program's own, is left out.
std::map<std::wstring, std::string> ReadTree(const std::wstring& root);
// The lock and the records of identity and run counter that the program
// keeps at the top of a product folder: left out of ReadTree.
bool IsProgramRecord(const std::wstring& name);
void DeleteTreeIfAny(const std::wstring& path);
bool IsFile(const std::wstring& path);
bool IsFolder(const std::wstring& path);
std::wstring Utf8(const char* text);  // u8"..." literals to wide text
// Bytes that deflate cannot shrink much (a deterministic pseudo-random run):
// an archive of them is as large as they are.
std::string Varied(size_t size, unsigned seed);

// The folder of the running test executable (where WinRAR.exe and the helper
// programs lie).
std::wstring TestBinFolder();
// Copies the stand-in archiver beside `appFolder` under its real name.
void PlaceArchiver(const std::wstring& appFolder);

// ---- changes to the disk -----------------------------------------------------------

// Records what the platform layer tells the disk-change observer while it
// lives, from whichever thread makes the change (a flush pool's too).
class DiskChangeRecorder {
public:
    DiskChangeRecorder();
    ~DiskChangeRecorder();
    DiskChangeRecorder(const DiskChangeRecorder&) = delete;
    DiskChangeRecorder& operator=(const DiskChangeRecorder&) = delete;

    // Every change so far, in the order they were told.
    std::vector<std::pair<DiskChange, std::wstring>> Changes() const;
    // The paths of the changes of that kind so far, in order.
    std::vector<std::wstring> Paths(DiskChange kind) const;
};

// ---- the Q: drive ------------------------------------------------------------------

// The test script maps Q: to a folder of its own. This empties it and returns "Q:\".
std::wstring EmptyQDrive();

// ---- a file held by another program ----------------------------------------------

// Starts a second process that opens `path` with no sharing, as a running
// program of the product would, and holds it until Release() or destruction.
class HeldFile {
public:
    explicit HeldFile(const std::wstring& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    void Release();

private:
    UniqueHandleNull process_;
    UniqueHandleNull release_;
};

// ---- loopback FTP server ---------------------------------------------------------------

struct FtpBehaviour {
    int idleTimeoutSeconds = 0;   // 0: the server's default
    long long dropAfterBytes = -1;  // -1: never
    long long bytesPerSecond = 0;   // 0: no limit
    bool refuseSize = false;
    int port = 0;                 // 0: any free port
    // Explicit TLS on the control and data connections with the demo
    // certificate, as the test build expects; false: plain FTP only.
    bool tls = SORVANE_FTP_TLS != 0;
    bool nextKey = false;          // the demo's second certificate (the "next" pin)
    bool plainData = false;        // PROT P answered 200, data connections plain all the same
    long long growAfterBytes = -1; // -1: never; else downloads send more than the file holds
    std::wstring commandLog;       // a file that receives every command the server reads
    // Publishing: uploads, renames, deletions and new folders; uploads
    // paced or cut off; a rename onto an existing file refused.
    bool writable = false;
    long long uploadBytesPerSecond = 0;  // 0: no limit
    long long cutUploadAfterBytes = -1;  // -1: never
    bool refuseRenameOver = false;
};

// A pyftpdlib server with the program's account, serving `root`.
class FtpServer {
public:
    explicit FtpServer(const std::wstring& root, FtpBehaviour behaviour = {});
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;
    int Port() const { return port_; }
    std::wstring Host() const;  // "127.0.0.1:<port>"
    void Stop();

private:
    int port_ = 0;
};

// Debian's vsftpd on loopback, over TLS with the demo certificate: the
// account "anonymous" (any password) reads `root` and may upload, rename
// and delete in its folder "pub", which the server makes.
class VsftpdServer {
public:
    explicit VsftpdServer(const std::wstring& root);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;
    std::wstring Host() const;  // "127.0.0.1:<port>"

private:
    int port_ = 0;
};

// A deliberately misbehaving FTP server on loopback (tests/ftpserver/
// badserver.py), one scenario per server, e.g. "listing_endless". Whatever
// the client does, it stops sending and ends after `lifetimeSeconds`.
class BadFtpServer {
public:
    explicit BadFtpServer(const std::string& scenario, int lifetimeSeconds = 60);
    ~BadFtpServer();
    BadFtpServer(const BadFtpServer&) = delete;
    BadFtpServer& operator=(const BadFtpServer&) = delete;
    std::wstring Host() const;  // "127.0.0.1:<port>"
    void Stop();

private:
    int port_ = 0;
};

// The Linux path of a Windows path, for the programs of the test machine.
std::string UnixPath(const std::wstring& windowsPath);
// The Linux path of the Wine prefix's link that makes a drive letter
// (`ln -sfn <folder> <link>` maps the letter to a folder at once).
std::string DriveLetterLink(wchar_t letter);

// Runs a shell command line of the test machine (Linux) and returns its exit
// code, or -1 when it did not end within the time. Wine gives no usable
// process handle for a Linux program, so the end is seen through a marker
// file that the shell writes last. No double quotes in `command`.
int RunLinuxCommand(const std::string& command, DWORD timeoutMs = 60000);

// ---- links another user plants ------------------------------------------------------

// What another user of the machine or of the share can put where the
// program is about to write.
enum class LinkKind {
    UnixFile,           // ln -s to a file: Wine shows the file it points to
    UnixFolder,         // ln -s to a folder: Wine shows a folder with FILE_ATTRIBUTE_REPARSE_POINT
    UnixToNothing,      // ln -s to a name where nothing is: Wine shows nothing at all
    HardLink,           // CreateHardLinkW to a file (ln makes the same): Wine shows a file of two names
    WindowsSymbolicLink,  // CreateSymbolicLinkW: Wine 8 answers yes and makes nothing
    Junction,           // FSCTL_SET_REPARSE_POINT: Wine 8 refuses it (ERROR_NOT_SUPPORTED)
};
const char* LinkKindName(LinkKind kind);

// Plants a link of `kind` at `at`, to `target`; false when this system makes
// none that shows (the kinds Wine 8 cannot make: the row says so).
bool PlantLink(LinkKind kind, const std::wstring& at, const std::wstring& target);
// Removes what PlantLink put at `at`, as a link, from the Linux side.
void RemovePlantedLink(const std::wstring& at);

// A folder nobody can write into, root included, while the object lives: a
// read-only bind mount of it over itself, as a standard user meets Program
// Files. Throws when it cannot be mounted; unmounted however the test ends.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::wstring& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    std::string unixPath_;
};

// A drive letter of the Wine prefix mapped to a folder while the object
// lives, as another workstation maps a share with its own letter.
class MappedDrive {
public:
    MappedDrive(wchar_t letter, const std::wstring& folder);
    ~MappedDrive();
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;
    // "M:\"
    std::wstring Root() const { return std::wstring(1, letter_) + L":\\"; }

private:
    wchar_t letter_;
};

// ---- what the operator sees --------------------------------------------------------

// An update of the plan's package as the procedure runs it, with `phases`,
// logging nowhere.
UpdateOutcome RunPackageUpdate(const RunPlan& plan, UpdatePhases& phases, Operator& op);

// Records everything a phase shows the operator and answers its questions.
class RecordingOperator : public Operator {
public:
    struct Message {
        std::wstring text;
        UINT buttons;
    };

    void SetStatus(const std::wstring& text) override;
    void Note(const std::wstring& text) override { notes.push_back(text); }
    void ShowProgress(bool visible) override;
    void SetProgressRange(std::int32_t max) override { progressMax = max; }
    void SetProgressValue(std::int32_t value) override;
    int Ask(const std::wstring& text, UINT buttons) override;
    WaitAnswer WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) override;
    void EndLockedFileWait() override { lockedWindowShown = false; ++lockedWindowClosed; }

    bool StatusWasShown(const std::wstring& text) const;
    std::vector<std::wstring> MessageTexts() const;

    std::wstring status;
    std::vector<std::wstring> statusHistory;  // every text written, empty ones too
    std::vector<std::wstring> notes;          // the lines for the run log only
    bool progressVisible = false;
    std::int32_t progressMax = 100, progressValue = 0;
    std::vector<std::int32_t> progressValues;
    std::vector<bool> visibilityChanges;
    std::vector<Message> messages;
    std::vector<int> answers;  // answers to the next message boxes; IDOK/IDYES when none
    std::function<void()> onProgress;  // runs at each value the bar takes

    // The locked-file wait: every name shown, in order (repeats included),
    // and what the operator does at each wait. Without a script the operator
    // waits the given time and does nothing.
    std::vector<std::wstring> lockedFilesShown;
    bool lockedWindowShown = false;
    int lockedWindowClosed = 0;
    std::function<WaitAnswer(const std::wstring& lockedFile, int waitNumber)> onLockedFile;
    DWORD waitMilliseconds = 50;  // how long an unscripted wait lasts
};

}  // namespace sorvane::test
