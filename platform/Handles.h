// One owner for every handle kind: movable, not copyable, closed exactly once.
// Closing keeps GetLastError() as it was, so an error read after a scope ends
// is still the error of the failed call, not of the cleanup.
#pragma once

#include <windows.h>

#include <utility>

namespace sorvane {

// Traits name the handle type, its one invalid value and how to close it:
//     using Type = ...;
//     static Type Invalid();
//     static void Close(Type value);
// Invalid() is a function, not a template argument, because some invalid
// values (INVALID_HANDLE_VALUE) are no constant expressions.
template <typename Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : value_(value) {}
    ~UniqueResource() { reset(); }

    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Type get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }
    Type release() { return std::exchange(value_, Traits::Invalid()); }
    void reset(Type value = Traits::Invalid()) {
        Type old = std::exchange(value_, value);
        if (old != Traits::Invalid()) {
            DWORD saved = GetLastError();
            Traits::Close(old);
            SetLastError(saved);
        }
    }

private:
    Type value_ = Traits::Invalid();
};

// Traits for a handle whose invalid value is a constant and whose closer is a
// function object.
template <typename T, T InvalidValue, typename Closer>
struct ConstantInvalidTraits {
    using Type = T;
    static T Invalid() { return InvalidValue; }
    static void Close(T value) { Closer{}(value); }
};

template <typename T, T Invalid, typename Close>
using UniqueHandle = UniqueResource<ConstantInvalidTraits<T, Invalid, Close>>;

struct CloseKernelHandle { void operator()(HANDLE h) const { CloseHandle(h); } };
struct CloseFind { void operator()(HANDLE h) const { FindClose(h); } };
struct DeleteGdiObject { void operator()(HGDIOBJ h) const { DeleteObject(h); } };

// Traits for the handles whose invalid value is INVALID_HANDLE_VALUE, not null.
template <typename Closer>
struct InvalidHandleValueTraits {
    using Type = HANDLE;
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { Closer{}(h); }
};

// Process, thread, event handles: invalid value null.
using UniqueHandleNull = UniqueHandle<HANDLE, nullptr, CloseKernelHandle>;
// CreateFile (and CreateToolhelp32Snapshot) handles.
using UniqueFile = UniqueResource<InvalidHandleValueTraits<CloseKernelHandle>>;
// FindFirstFile handles.
using UniqueFind = UniqueResource<InvalidHandleValueTraits<CloseFind>>;
using UniqueFont = UniqueHandle<HFONT, nullptr, DeleteGdiObject>;
using UniqueBitmap = UniqueHandle<HBITMAP, nullptr, DeleteGdiObject>;

// What the system allocates for its caller and leaves to LocalFree (security
// descriptors, identifiers as text).
struct FreeLocalMemory { void operator()(void* p) const { LocalFree(p); } };
template <typename T>
using UniqueLocalMemory = UniqueHandle<T*, nullptr, FreeLocalMemory>;

}  // namespace sorvane
