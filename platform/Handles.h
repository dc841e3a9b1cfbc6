// One owner for every handle kind: movable, not copyable, closed exactly once.
// Closing keeps GetLastError() as it was, so an error read after a scope ends
// is still the error of the failed call, not of the cleanup.
#pragma once

#include <windows.h>

#include <utility>

namespace sorvane {

template <typename T, T Invalid, typename Close>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(T value) : value_(value) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    T get() const { return value_; }
    explicit operator bool() const { return value_ != Invalid; }
    T release() { return std::exchange(value_, Invalid); }
    void reset(T value = Invalid) {
        T old = std::exchange(value_, value);
        if (old != Invalid) {
            DWORD saved = GetLastError();
            Close{}(old);
            SetLastError(saved);
        }
    }

private:
    T value_ = Invalid;
};

struct CloseKernelHandle { void operator()(HANDLE h) const { CloseHandle(h); } };
struct CloseFind { void operator()(HANDLE h) const { FindClose(h); } };
struct DeleteGdiObject { void operator()(HGDIOBJ h) const { DeleteObject(h); } };

// Process, thread, event handles: invalid value null.
using UniqueHandleNull = UniqueHandle<HANDLE, nullptr, CloseKernelHandle>;
// CreateFile handles: invalid value INVALID_HANDLE_VALUE.
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    HANDLE get() const { return h_.get(); }
    explicit operator bool() const { return static_cast<bool>(h_); }
    void reset() { h_.reset(); }

private:
    UniqueHandleNull h_;
};
// FindFirstFile handles: invalid value INVALID_HANDLE_VALUE.
class UniqueFind {
public:
    UniqueFind() = default;
    explicit UniqueFind(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    HANDLE get() const { return h_.get(); }
    explicit operator bool() const { return static_cast<bool>(h_); }

private:
    UniqueHandle<HANDLE, nullptr, CloseFind> h_;
};
using UniqueFont = UniqueHandle<HFONT, nullptr, DeleteGdiObject>;
using UniqueBitmap = UniqueHandle<HBITMAP, nullptr, DeleteGdiObject>;

}  // namespace sorvane
