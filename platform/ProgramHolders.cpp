#include "ProgramHolders.h"

#include <restartmanager.h>
#include <tlhelp32.h>
#include <winnetwk.h>
#include <winternl.h>

#include <set>

#include "Error.h"
#include "FileSystem.h"
#include "Handles.h"
#include "Process.h"
#include "Text.h"

namespace sorvane {

namespace {

// ---- the Restart Manager's session ---------------------------------------------------

struct RestartManagerSessionTraits {
    using Type = DWORD;
    // Session handles are small numbers, 0 among them: only -1 is none.
    static DWORD Invalid() { return static_cast<DWORD>(-1); }
    static void Close(DWORD session) { RmEndSession(session); }
};
using RestartManagerSession = UniqueResource<RestartManagerSessionTraits>;

// ---- one process -----------------------------------------------------------------------

UniqueHandleNull OpenToQuery(DWORD processId, DWORD extraAccess = 0) {
    return UniqueHandleNull(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | extraAccess, FALSE, processId));
}

// The full path of the process's executable; empty when it cannot be read.
std::wstring ImagePath(HANDLE process) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (QueryFullProcessImageNameW(process, 0, &path[0], &size)) {
            path.resize(size);
            return path;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
        path.resize(path.size() * 4);
    }
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The account that runs the process, without its domain; empty when the
// process keeps it from us.
std::wstring UserOf(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) return {};
    const UniqueHandleNull token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    DWORD nameLength = 0, domainLength = 0;
    SID_NAME_USE use;
    LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    if (nameLength == 0) return {};
    std::wstring name(nameLength, L'\0'), domain(domainLength + 1, L'\0');
    if (!LookupAccountSidW(nullptr, sid, &name[0], &nameLength, &domain[0], &domainLength, &use)) return {};
    name.resize(nameLength);
    return name;
}

using QueryProcess = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

// ntdll's entry, looked up at run time: no import library needed for it.
QueryProcess NtQueryInformationProcessEntry() {
    static const QueryProcess query = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<QueryProcess>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
                     : nullptr;
    }();
    return query;
}

// The command line through the one call that hands it out (Windows 8.1 and
// later; Wine 8 answers it for the calling process alone).
std::wstring CommandLineAsked(QueryProcess query, HANDLE process) {
    constexpr ULONG kProcessCommandLineInformation = 60;
    // The answer is a UNICODE_STRING followed by its characters.
    std::vector<BYTE> answer(sizeof(UNICODE_STRING) + 1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(process, kProcessCommandLineInformation, answer.data(),
                                  static_cast<ULONG>(answer.size()), &needed);
        if (status >= 0) {
            const auto* text = reinterpret_cast<const UNICODE_STRING*>(answer.data());
            if (!text->Buffer) return {};
            return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
        }
        // Too small: the size needed comes back with the failure.
        if (needed <= answer.size()) return {};
        answer.resize(needed);
    }
    return {};
}

// The command line read where the process keeps it: its process parameters,
// found through its PEB. Only a process of this program's own bitness is read.
std::wstring CommandLineRead(QueryProcess query, DWORD processId) {
    const UniqueHandleNull process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return {};
    BOOL selfWow64 = FALSE, otherWow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &selfWow64) || !IsWow64Process(process.get(), &otherWow64) ||
        selfWow64 != otherWow64)
        return {};
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG size = 0;
    if (query(process.get(), ProcessBasicInformation, &basic, sizeof basic, &size) < 0 || !basic.PebBaseAddress)
        return {};
    auto read = [&process](const void* from, void* to, SIZE_T bytes) {
        SIZE_T done = 0;
        return ReadProcessMemory(process.get(), from, to, bytes, &done) && done == bytes;
    };
    PEB peb;
    RTL_USER_PROCESS_PARAMETERS parameters;
    if (!read(basic.PebBaseAddress, &peb, sizeof peb) || !peb.ProcessParameters ||
        !read(peb.ProcessParameters, &parameters, sizeof parameters) || !parameters.CommandLine.Buffer)
        return {};
    std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!text.empty() && !read(parameters.CommandLine.Buffer, &text[0], text.size() * sizeof(wchar_t))) return {};
    return text;
}

// The command line the process was started with; empty when the system
// does not tell.
std::wstring CommandLineOf(HANDLE process, DWORD processId) {
    const QueryProcess query = NtQueryInformationProcessEntry();
    if (!query) return {};
    std::wstring text = CommandLineAsked(query, process);
    if (text.empty()) text = CommandLineRead(query, processId);
    return text;
}

// Fills in what is missing of `holder` from the running process.
void FillIn(ProgramHolder& holder) {
    DWORD session = 0;
    if (ProcessIdToSessionId(holder.processId, &session)) holder.session = session;
    const UniqueHandleNull process = OpenToQuery(holder.processId);
    if (process) {
        if (holder.imagePath.empty()) holder.imagePath = ImagePath(process.get());
        if (holder.user.empty()) holder.user = UserOf(process.get());
        if (holder.commandLine.empty()) holder.commandLine = CommandLineOf(process.get(), holder.processId);
    }
    if (holder.program.empty()) holder.program = FileNameOf(holder.imagePath);
}

// ---- paths compared ---------------------------------------------------------------

// "\\?\C:\x" and "\\?\UNC\server\share" as plain paths.
std::wstring WithoutExtendedPrefix(const std::wstring& path) {
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
    return path;
}

// A path that does not resolve is compared as it is given.
std::wstring FullPathOf(const std::wstring& path) {
    try {
        return FileSystem().GetAbsolutePathName(path);
    } catch (const RuntimeError&) {
        return path;
    }
}

std::wstring LongPathOf(const std::wstring& path) {
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) return {};
    std::wstring longPath(needed, L'\0');
    const DWORD written = GetLongPathNameW(path.c_str(), &longPath[0], needed);
    if (written == 0 || written >= needed) return {};
    longPath.resize(written);
    return longPath;
}

// The share's own name of a path on a network drive ("Q:\Morva" ->
// "\\server\share\Morva"); empty for a local path.
std::wstring NetworkPathOf(const std::wstring& path) {
    if (path.size() < 3 || path[1] != L':') return {};
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    if (GetDriveTypeW(root) != DRIVE_REMOTE) return {};
    std::vector<BYTE> buffer(sizeof(UNIVERSAL_NAME_INFOW) + 2048);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = WNetGetUniversalNameW(path.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    if (result == ERROR_MORE_DATA) {
        buffer.resize(size);
        result = WNetGetUniversalNameW(path.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
    }
    if (result != NO_ERROR) return {};
    const wchar_t* name = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName;
    return name ? std::wstring(name) : std::wstring();
}

// The spellings of one path that the comparison tries, in lower case and
// without a closing backslash: its full path, its long form (a short 8.3
// name in either), and the share's name of a network drive (a program
// started from "\\server\share" while the folder is given as "Q:").
std::vector<std::wstring> SpellingsOf(const std::wstring& path) {
    std::vector<std::wstring> spellings;
    auto add = [&spellings](std::wstring spelling) {
        spelling = Lower(WithoutExtendedPrefix(spelling));
        while (!spelling.empty() && (spelling.back() == L'\\' || spelling.back() == L'/')) spelling.pop_back();
        if (spelling.empty()) return;
        for (const auto& known : spellings)
            if (known == spelling) return;
        spellings.push_back(spelling);
    };
    const std::wstring full = FullPathOf(WithoutExtendedPrefix(path));
    add(full);
    // A short name has a tilde: only then is the disk asked for the long one.
    const std::wstring longForm = full.find(L'~') == std::wstring::npos ? std::wstring() : LongPathOf(full);
    if (!longForm.empty()) add(longForm);
    for (const std::wstring& local : {full, longForm}) {
        const std::wstring network = local.empty() ? std::wstring() : NetworkPathOf(local);
        if (!network.empty()) add(network);
    }
    return spellings;
}

// Whether `path` lies below `folder`: whole names only ("C:\Morva" holds
// "C:\Morva\a.exe", not "C:\Morva2\a.exe").
bool LiesBelow(const std::vector<std::wstring>& path, const std::vector<std::wstring>& folder) {
    for (const auto& f : folder)
        for (const auto& p : path)
            if (p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == L'\\') return true;
    return false;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    const std::vector<std::wstring> as = SpellingsOf(a), bs = SpellingsOf(b);
    for (const auto& x : as)
        for (const auto& y : bs)
            if (x == y) return true;
    return false;
}

// ---- windows of a process -------------------------------------------------------------

struct CloseRequest {
    DWORD processId;
    int asked = 0;
};

BOOL CALLBACK AskWindowToClose(HWND window, LPARAM context) {
    auto* request = reinterpret_cast<CloseRequest*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != request->processId || !IsWindowVisible(window)) return TRUE;
    // A window whose owner shows is a dialog of the program (its own "save
    // changes?" among them): the user closes the main window, not those. A
    // main window owned by a hidden one (Visual Basic's) is still a main window.
    const HWND ownerWindow = GetWindow(window, GW_OWNER);
    if (ownerWindow && IsWindowVisible(ownerWindow)) return TRUE;
    if (PostMessageW(window, WM_CLOSE, 0, 0)) ++request->asked;
    return TRUE;
}

}  // namespace

std::vector<ProgramHolder> RestartManagerHolders::HoldersOf(const std::vector<std::wstring>& files) {
    if (files.empty()) return {};
    DWORD handle = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (RmStartSession(&handle, 0, key) != ERROR_SUCCESS) return {};
    const RestartManagerSession session(handle);
    std::vector<LPCWSTR> names;
    for (const auto& file : files) names.push_back(file.c_str());
    if (RmRegisterResources(session.get(), static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0,
                            nullptr) != ERROR_SUCCESS)
        return {};
    std::vector<RM_PROCESS_INFO> found;
    UINT count = 0;
    DWORD result = ERROR_MORE_DATA;
    // The list may grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 5 && result == ERROR_MORE_DATA; ++attempt) {
        UINT needed = 0;
        DWORD reasons = 0;
        count = static_cast<UINT>(found.size());
        result = RmGetList(session.get(), &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
        if (result == ERROR_MORE_DATA) found.resize(needed + 4);
    }
    if (result != ERROR_SUCCESS) return {};
    std::vector<ProgramHolder> holders;
    for (UINT i = 0; i < count && i < found.size(); ++i) {
        ProgramHolder holder;
        holder.program = found[i].strAppName;
        holder.processId = found[i].Process.dwProcessId;
        holder.session = found[i].TSSessionId;
        holders.push_back(holder);
    }
    return holders;
}

std::vector<ProgramHolder> ProgramsRunningFrom(const std::wstring& folder) {
    if (folder.empty()) return {};
    const std::vector<std::wstring> folderSpellings = SpellingsOf(folder);
    const UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) ThrowLastError(L"CreateToolhelp32Snapshot");
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    std::vector<ProgramHolder> running;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
        const UniqueHandleNull process = OpenToQuery(entry.th32ProcessID);
        if (!process) continue;  // gone, or not ours to look at
        const std::wstring image = ImagePath(process.get());
        if (image.empty() || !LiesBelow(SpellingsOf(image), folderSpellings)) continue;
        ProgramHolder holder;
        holder.program = FileNameOf(image);
        holder.imagePath = image;
        holder.processId = entry.th32ProcessID;
        FillIn(holder);
        running.push_back(holder);
    }
    return running;
}

std::vector<ProgramHolder> FindLocalHolders(const HolderSearch& search, HolderSource& source) {
    std::vector<ProgramHolder> named;
    try {
        named = source.HoldersOf(search.files);
    } catch (const std::exception&) {
        // Who holds a file is advice: a source that fails names nobody.
        named.clear();
    }
    if (named.empty()) named = ProgramsRunningFrom(search.productFolder);
    std::vector<ProgramHolder> holders;
    std::set<DWORD> seen;
    const DWORD self = GetCurrentProcessId();
    for (auto& holder : named) {
        if (holder.processId == self || !seen.insert(holder.processId).second) continue;
        FillIn(holder);
        if (!search.commandLineTag.empty() && holder.commandLine.find(search.commandLineTag) == std::wstring::npos)
            continue;
        holders.push_back(holder);
    }
    return holders;
}

std::vector<ProgramHolder> FindLocalHolders(const HolderSearch& search) {
    RestartManagerHolders restartManager;
    return FindLocalHolders(search, restartManager);
}

bool AskProgramToClose(DWORD processId) {
    CloseRequest request{processId};
    EnumWindows(AskWindowToClose, reinterpret_cast<LPARAM>(&request));
    return request.asked > 0;
}

bool ProgramIsRunning(DWORD processId, const std::wstring& imagePath) {
    const UniqueHandleNull process = OpenToQuery(processId, SYNCHRONIZE);
    // Running, but closed to us (another account's): which program it is
    // cannot be told, and the id alone says it runs.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
    if (imagePath.empty()) return true;
    const std::wstring image = ImagePath(process.get());
    return !image.empty() && SamePath(image, imagePath);
}

void StartProgramAgain(const ProgramHolder& holder) {
    if (holder.commandLine.empty() && holder.imagePath.empty())
        ThrowError(ERROR_FILE_NOT_FOUND, holder.program);
    StartOptions options;
    options.currentDirectory = FolderOf(holder.imagePath);
    options.outliveThisProgram = true;
    const std::wstring commandLine =
        holder.commandLine.empty() ? L"\"" + holder.imagePath + L"\"" : holder.commandLine;
    try {
        StartProcess(commandLine, options);
    } catch (const RuntimeError& error) {
        // The operator reads which program did not start again.
        const std::wstring& path = holder.imagePath.empty() ? commandLine : holder.imagePath;
        if (error.Description().find(path) != std::wstring::npos) throw;
        ThrowError(error.Number(), path);
    }
}

}  // namespace sorvane
