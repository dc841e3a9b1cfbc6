#include "wait/WaitFixture.h"

#include <stdexcept>
#include <vector>

#include "Error.h"
#include "Handles.h"
#include "Process.h"

namespace sorvane::test {

namespace {

// Wine starts a program of the machine itself when given its Unix path, but
// hands back no process to wait for: the caller watches for the effect.
void StartChattr(const std::wstring& flag, const std::wstring& path) {
    StartProcess(L"/usr/bin/chattr " + flag + L" \"" + Widen(UnixPath(path)) + L"\"");
}

bool OpensForWriting(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(file);
}

bool WaitUntilWritable(const std::wstring& path, bool writable) {
    for (int i = 0; i < 1000; ++i) {
        if (OpensForWriting(path) == writable) return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

void WriteProtectedFile::Protect() {
    protected_ = true;
    StartChattr(L"+i", path_);
    if (!WaitUntilWritable(path_, false) || GetLastError() != ERROR_ACCESS_DENIED)
        throw std::runtime_error("the file could not be write-protected");
}

WriteProtectedFile::~WriteProtectedFile() {
    if (!protected_) return;
    try {
        StartChattr(L"-i", path_);
        WaitUntilWritable(path_, true);
    } catch (const std::exception&) {
        // The flag stays; the folder cannot be deleted until it is cleared by hand.
    }
}

}  // namespace sorvane::test
