#include "support/TestSupport.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Error.h"
#include "FileSystem.h"
#include "ProductRecords.h"
#include "RunLock.h"
#include "RunKinds.h"
#include "Process.h"
#include "TextFile.h"

namespace sorvane::test {

bool IsProgramRecord(const std::wstring& name) {
    for (const wchar_t* own : {kProductLockName, kProductIdentityFileName, kSequenceFileName})
        if (NamesEqualIgnoringCase(name, own)) return true;
    return false;
}

std::wstring CurrentDirectory() {
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) ThrowLastError();
    std::wstring dir(needed, L'\0');
    DWORD written = GetCurrentDirectoryW(needed, &dir[0]);
    if (written == 0 || written >= needed) ThrowLastError();
    dir.resize(written);
    return dir;
}

CurrentFolder::CurrentFolder(const std::wstring& folder) : saved_(CurrentDirectory()) {
    SetCurrentDirectoryW(folder.c_str());
}

CurrentFolder::~CurrentFolder() { SetCurrentDirectoryW(saved_.c_str()); }

namespace {

std::atomic<int> counter{0};

void CreateFolders(const std::wstring& path) {
    if (path.empty() || IsFolder(path)) return;
    size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos && slash > 2) CreateFolders(path.substr(0, slash));
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        ThrowLastError(path);
}

void ReadTreeInto(const std::wstring& folder, const std::wstring& prefix,
                  std::map<std::wstring, std::string>& out) {
    Folder f(folder);
    for (const auto& sub : f.SubFolders()) {
        out[prefix + sub.Name() + L"\\"] = "<dir>";
        ReadTreeInto(sub.Path(), prefix + sub.Name() + L"\\", out);
    }
    for (const auto& file : f.Files()) {
        // The product's lock and the records of the product's identity and
        // run counter are the program's own, no part of the product (the
        // lock is unreadable while a program holds it).
        if (prefix.empty() && IsProgramRecord(file.Name())) continue;
        out[prefix + file.Name()] = ReadFileBytes(file.Path());
    }
}

std::string Request(const std::string& line) {
    const char* portText = std::getenv("SORVANE_FTPCTL_PORT");
    if (!portText) throw std::runtime_error("SORVANE_FTPCTL_PORT is not set: run the tests through the test script");
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(portText)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(s);
        throw std::runtime_error("the FTP control daemon does not answer");
    }
    std::string out = line + "\n";
    send(s, out.data(), static_cast<int>(out.size()), 0);
    std::string answer;
    char buffer[256];
    int n;
    while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) {
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.find('\n') != std::string::npos) break;
    }
    closesocket(s);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// ---- files -----------------------------------------------------------------------

TempDir::TempDir(const std::wstring& hint) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    path_ = FileSystem().BuildPath(temp, L"sorvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                             std::to_wstring(++counter) + L"-" + hint);
    DeleteTreeIfAny(path_);
    CreateFolders(path_);
}

TempDir::~TempDir() {
    try {
        DeleteTreeIfAny(path_);
    } catch (const std::exception&) {
        // A test that failed may still hold something; the next run starts afresh.
    }
}

std::wstring TempDir::operator/(const std::wstring& relative) const {
    return FileSystem().BuildPath(path_, relative);
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) CreateFolders(path.substr(0, slash));
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(path);
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr)) ThrowLastError(path);
        done += written;
    }
}

// Bounded as the program's readers are; no test writes a larger file.
std::string ReadFileBytes(const std::wstring& path) { return ReadWholeFile(path, std::uint64_t{1} << 30); }

void MakeSparseFile(const std::wstring& path, std::uint64_t size) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ThrowLastError(path);
    LARGE_INTEGER end = {};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) ThrowLastError(path);
}

void MakeTree(const std::wstring& root, const std::map<std::wstring, std::string>& files) {
    CreateFolders(root);
    for (const auto& [relative, content] : files) {
        std::wstring path = FileSystem().BuildPath(root, relative);
        if (!relative.empty() && (relative.back() == L'\\' || relative.back() == L'/')) {
            path.pop_back();
            CreateFolders(path);
        } else {
            WriteFileBytes(path, content);
        }
    }
}

std::map<std::wstring, std::string> ReadTree(const std::wstring& root) {
    std::map<std::wstring, std::string> out;
    ReadTreeInto(root, L"", out);
    return out;
}

void DeleteTreeIfAny(const std::wstring& path) {
    FileSystem fs;
    if (fs.FolderExists(path)) fs.DeleteFolder(path, true);
}

bool IsFile(const std::wstring& path) { return FileSystem().FileExists(path); }
bool IsFolder(const std::wstring& path) { return FileSystem().FolderExists(path); }
std::wstring Utf8(const char* text) { return Widen(text); }

std::string Varied(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::wstring TestBinFolder() { return ProgramFolder(); }

void PlaceArchiver(const std::wstring& appFolder) {
    CreateFolders(appFolder);
    FileSystem().CopyFile(TestBinFolder() + L"\\WinRAR.exe", appFolder + L"\\WinRAR.exe");
}

std::wstring EmptyQDrive() {
    FileSystem fs;
    if (!fs.FolderExists(L"Q:\\")) throw std::runtime_error("Q: is not mapped: run the tests through the test script");
    Folder q(L"Q:\\");
    for (const auto& sub : q.SubFolders()) fs.DeleteFolder(sub.Path(), true);
    for (const auto& file : q.Files()) fs.DeleteFile(file.Path(), true);
    return L"Q:\\";
}

// ---- a file held by another program ----------------------------------------------

HeldFile::HeldFile(const std::wstring& path) {
    std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    std::wstring readyName = L"sorvane-held-ready-" + tag, releaseName = L"sorvane-held-release-" + tag;
    UniqueHandleNull ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    release_ = UniqueHandleNull(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    std::wstring command = L"\"" + TestBinFolder() + L"\\holdfile.exe\" \"" + path + L"\" " +
                           readyName + L" " + releaseName;
    process_ = StartProcess(command);
    HANDLE waits[] = {ready.get(), process_.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, 20000) != WAIT_OBJECT_0)
        throw std::runtime_error("the holding process could not open the file");
}

HeldFile::~HeldFile() { Release(); }

void HeldFile::Release() {
    if (!process_) return;
    SetEvent(release_.get());
    WaitForSingleObject(process_.get(), 20000);
    process_.reset();
}

// ---- loopback FTP server ---------------------------------------------------------------

std::string UnixPath(const std::wstring& windowsPath) {
    using Convert = char*(CDECL*)(LPCWSTR);
    auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) throw std::runtime_error("not running under Wine");
    char* path = convert(windowsPath.c_str());
    if (!path) throw std::runtime_error("no Unix path for " + Narrow(windowsPath));
    std::string out = path;
    HeapFree(GetProcessHeap(), 0, path);
    return out;
}

std::string DriveLetterLink(wchar_t letter) {
    // The prefix's drive letters are links in its dosdevices folder.
    const std::string c = UnixPath(L"C:\\");
    const size_t devices = c.find("/dosdevices/");
    return (devices != std::string::npos ? c.substr(0, devices) : c.substr(0, c.rfind("/drive_c"))) +
           "/dosdevices/" + static_cast<char>(towlower(letter)) + ":";
}

int RunLinuxCommand(const std::string& command, DWORD timeoutMs) {
    TempDir scratch(L"sh");
    const std::wstring marker = scratch / L"exit-code";
    const std::string line = "Z:\\bin\\sh -c \"" + command + "; echo $? > '" + UnixPath(scratch.Path()) +
                             "/exit-code.tmp' && mv '" + UnixPath(scratch.Path()) + "/exit-code.tmp' '" +
                             UnixPath(scratch.Path()) + "/exit-code'\"";
    try {
        // Wine hands back no process to wait for: the marker file tells the end.
        StartProcess(Widen(line));
    } catch (const RuntimeError&) {
        return -1;
    }
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!IsFile(marker)) {
        if (GetTickCount64() >= end) return -1;
        Sleep(50);
    }
    return std::atoi(ReadFileBytes(marker).c_str());
}

const char* LinkKindName(LinkKind kind) {
    switch (kind) {
    case LinkKind::UnixFile: return "a Unix symbolic link to a file";
    case LinkKind::UnixFolder: return "a Unix symbolic link to a folder";
    case LinkKind::UnixToNothing: return "a Unix symbolic link to nothing yet";
    case LinkKind::HardLink: return "a hard link";
    case LinkKind::WindowsSymbolicLink: return "a Windows symbolic link (CreateSymbolicLinkW)";
    case LinkKind::Junction: return "a junction (FSCTL_SET_REPARSE_POINT)";
    }
    return "?";
}

namespace {

// The link's own Linux path: its folder's, and its name, so that nothing
// resolves the link itself.
std::string UnixPathOfName(const std::wstring& at) {
    const size_t slash = at.find_last_of(L"\\/");
    return UnixPath(at.substr(0, slash)) + "/" + Narrow(at.substr(slash + 1));
}

bool PlantJunction(const std::wstring& at, const std::wstring& target) {
    if (!CreateDirectoryW(at.c_str(), nullptr)) return false;
    const UniqueFile folder(CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A mount point's reparse data: the substitute name, then an empty print name.
    const std::wstring substitute = L"\\??\\" + target;
    const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    std::vector<WORD> data(8 + substitute.size() + 2, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.data(), &tag, sizeof tag);
    data[2] = static_cast<WORD>(8 + bytes + 2 * sizeof(wchar_t));  // ReparseDataLength
    data[4] = 0;                                                   // SubstituteNameOffset
    data[5] = bytes;                                               // SubstituteNameLength
    data[6] = static_cast<WORD>(bytes + sizeof(wchar_t));          // PrintNameOffset
    data[7] = 0;                                                   // PrintNameLength
    std::copy(substitute.begin(), substitute.end(), reinterpret_cast<wchar_t*>(&data[8]));
    DWORD returned = 0;
    const bool made = folder && DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(),
                                                8 + data[2], nullptr, 0, &returned, nullptr);
    if (!made) RemoveDirectoryW(at.c_str());
    return made;
}

}  // namespace

bool PlantLink(LinkKind kind, const std::wstring& at, const std::wstring& target) {
    switch (kind) {
    case LinkKind::UnixFile:
    case LinkKind::UnixFolder:
    case LinkKind::UnixToNothing:
        return RunLinuxCommand("ln -s '" + UnixPathOfName(target) + "' '" + UnixPathOfName(at) + "'") == 0;
    case LinkKind::HardLink: return CreateHardLinkW(at.c_str(), target.c_str(), nullptr) != FALSE;
    case LinkKind::WindowsSymbolicLink: {
        const DWORD flags = IsFolder(target) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
        return CreateSymbolicLinkW(at.c_str(), target.c_str(), flags) &&
               GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    case LinkKind::Junction: return PlantJunction(at, target);
    }
    return false;
}

void RemovePlantedLink(const std::wstring& at) { RunLinuxCommand("rm -f '" + UnixPathOfName(at) + "'"); }

ReadOnlyFolder::ReadOnlyFolder(const std::wstring& folder) : unixPath_(UnixPath(folder)) {
    if (RunLinuxCommand("mount --bind '" + unixPath_ + "' '" + unixPath_ + "'") != 0)
        throw std::runtime_error("no bind mount of " + unixPath_);
    if (RunLinuxCommand("mount -o remount,bind,ro '" + unixPath_ + "'") != 0) {
        RunLinuxCommand("umount '" + unixPath_ + "'");
        throw std::runtime_error("no read-only remount of " + unixPath_);
    }
}

// A program of the test still inside it would keep a plain unmount from
// happening: the lazy one lets it go when that program ends.
ReadOnlyFolder::~ReadOnlyFolder() { RunLinuxCommand("umount '" + unixPath_ + "' || umount -l '" + unixPath_ + "'"); }

MappedDrive::MappedDrive(wchar_t letter, const std::wstring& folder) : letter_(towupper(letter)) {
    if (RunLinuxCommand("ln -sfn '" + UnixPath(folder) + "' '" + DriveLetterLink(letter_) + "'") != 0 ||
        GetFileAttributesW(Root().c_str()) == INVALID_FILE_ATTRIBUTES)
        throw std::runtime_error("drive " + Narrow(Root()) + " could not be mapped");
}

MappedDrive::~MappedDrive() { RunLinuxCommand("rm -f '" + DriveLetterLink(letter_) + "'"); }

FtpServer::FtpServer(const std::wstring& root, FtpBehaviour b) {
    std::string behaviour = "{";
    auto add = [&](const std::string& item) {
        if (behaviour.size() > 1) behaviour += ",";
        behaviour += item;
    };
    if (b.idleTimeoutSeconds) add("\"idle_timeout\":" + std::to_string(b.idleTimeoutSeconds));
    if (b.dropAfterBytes >= 0) add("\"drop_after\":" + std::to_string(b.dropAfterBytes));
    if (b.bytesPerSecond) add("\"rate\":" + std::to_string(b.bytesPerSecond));
    if (b.refuseSize) add("\"no_size\":true");
    add(b.tls ? "\"tls\":true" : "\"tls\":false");
    if (b.nextKey) add("\"cert\":\"next\"");
    if (b.plainData) add("\"plain_data\":true");
    if (b.growAfterBytes >= 0) add("\"grow_after\":" + std::to_string(b.growAfterBytes));
    if (!b.commandLog.empty()) add("\"command_log\":" + JsonString(UnixPath(b.commandLog)));
    if (b.writable) add("\"writable\":true");
    if (b.uploadBytesPerSecond) add("\"upload_rate\":" + std::to_string(b.uploadBytesPerSecond));
    if (b.cutUploadAfterBytes >= 0) add("\"upload_cut_after\":" + std::to_string(b.cutUploadAfterBytes));
    if (b.refuseRenameOver) add("\"no_rename_over\":true");
    behaviour += "}";
    std::string answer = Request("START {\"root\":" + JsonString(UnixPath(root)) +
                                 ",\"port\":" + std::to_string(b.port) + ",\"behaviour\":" + behaviour + "}");
    if (answer.rfind("OK ", 0) != 0) throw std::runtime_error("FTP server: " + answer);
    port_ = std::atoi(answer.c_str() + 3);
}

FtpServer::~FtpServer() { Stop(); }

void FtpServer::Stop() {
    if (port_) Request("STOP " + std::to_string(port_));
    port_ = 0;
}

std::wstring FtpServer::Host() const { return L"127.0.0.1:" + std::to_wstring(port_); }

VsftpdServer::VsftpdServer(const std::wstring& root) {
    std::string answer = Request("START {\"vsftpd\":" + JsonString(UnixPath(root)) + "}");
    if (answer.rfind("OK ", 0) != 0) throw std::runtime_error("vsftpd: " + answer);
    port_ = std::atoi(answer.c_str() + 3);
}

VsftpdServer::~VsftpdServer() {
    if (port_) Request("STOP " + std::to_string(port_));
}

std::wstring VsftpdServer::Host() const { return L"127.0.0.1:" + std::to_wstring(port_); }

BadFtpServer::BadFtpServer(const std::string& scenario, int lifetimeSeconds) {
    std::string answer = Request("START {\"bad\":" + JsonString(scenario) +
                                 ",\"lifetime\":" + std::to_string(lifetimeSeconds) + "}");
    if (answer.rfind("OK ", 0) != 0) throw std::runtime_error("bad FTP server: " + answer);
    port_ = std::atoi(answer.c_str() + 3);
}

BadFtpServer::~BadFtpServer() { Stop(); }

void BadFtpServer::Stop() {
    if (port_) Request("STOP " + std::to_string(port_));
    port_ = 0;
}

std::wstring BadFtpServer::Host() const { return L"127.0.0.1:" + std::to_wstring(port_); }

// ---- what the operator sees --------------------------------------------------------

void RecordingOperator::SetStatus(const std::wstring& text) {
    status = text;
    statusHistory.push_back(text);
}

void RecordingOperator::ShowProgress(bool visible) {
    progressVisible = visible;
    visibilityChanges.push_back(visible);
}

void RecordingOperator::SetProgressValue(std::int32_t value) {
    progressValue = value;
    progressValues.push_back(value);
    if (onProgress) onProgress();
}

int RecordingOperator::Ask(const std::wstring& text, UINT buttons) {
    messages.push_back({text, buttons});
    if (!answers.empty()) {
        int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    return (buttons & MB_YESNO) ? IDYES : IDOK;
}

UpdateOutcome RunPackageUpdate(const RunPlan& plan, UpdatePhases& phases, Operator& op) {
    UpdateKind kind(L"");
    RunLog log;
    return RunUpdate(plan, kind, phases, op, log);
}

WaitAnswer RecordingOperator::WaitOnLockedFile(const std::wstring& lockedFile, DWORD milliseconds) {
    lockedFilesShown.push_back(lockedFile);
    lockedWindowShown = true;
    const int waitNumber = static_cast<int>(lockedFilesShown.size());
    if (onLockedFile) return onLockedFile(lockedFile, waitNumber);
    Sleep(std::min(milliseconds, waitMilliseconds));
    return WaitAnswer::None;
}

bool RecordingOperator::StatusWasShown(const std::wstring& text) const {
    return std::find(statusHistory.begin(), statusHistory.end(), text) != statusHistory.end();
}

std::vector<std::wstring> RecordingOperator::MessageTexts() const {
    std::vector<std::wstring> texts;
    for (const auto& m : messages) texts.push_back(m.text);
    return texts;
}

// ---- changes to the disk -----------------------------------------------------------

namespace {

std::mutex recordedLock;
std::vector<std::pair<DiskChange, std::wstring>> recorded;

void RecordChange(const DiskChangeEvent& event) {
    std::lock_guard<std::mutex> lock(recordedLock);
    recorded.emplace_back(event.kind, event.path);
}

}  // namespace

DiskChangeRecorder::DiskChangeRecorder() {
    {
        std::lock_guard<std::mutex> lock(recordedLock);
        recorded.clear();
    }
    SetDiskChangeObserver(&RecordChange);
}

DiskChangeRecorder::~DiskChangeRecorder() { SetDiskChangeObserver(nullptr); }

std::vector<std::pair<DiskChange, std::wstring>> DiskChangeRecorder::Changes() const {
    std::lock_guard<std::mutex> lock(recordedLock);
    return recorded;
}

std::vector<std::wstring> DiskChangeRecorder::Paths(DiskChange kind) const {
    std::vector<std::wstring> paths;
    for (const auto& change : Changes())
        if (change.first == kind) paths.push_back(change.second);
    return paths;
}

}  // namespace sorvane::test
