// The product's lock: one live run per product folder, from the first check
// before a run to the run's end, whichever workstation it runs on.
//
// It is a file of the program's own in the product folder, opened with no
// sharing and deleted when closed. A second program that opens it meets a
// sharing violation, on this workstation or on another one of the same share
// (the file server keeps the sharing, as for the journal). Closing it, or the
// program's end however it comes, lets it go; a file left by a power cut is
// no lock and is taken over by the next program. The file is no part of the
// product.
#pragma once

#include <optional>
#include <string>

#include "Handles.h"

namespace sorvane {

constexpr const wchar_t* kProductLockName = L"sorvane.lock";

class ProductLock {
public:
    // Takes the lock of `morvaFolder` (with its closing backslash); empty
    // when another program holds it. Throws RuntimeError when the file
    // cannot be made for any other reason.
    static std::optional<ProductLock> Take(const std::wstring& morvaFolder);

    ProductLock(ProductLock&&) = default;
    ProductLock& operator=(ProductLock&&) = default;

private:
    explicit ProductLock(UniqueFile file) : file_(std::move(file)) {}
    UniqueFile file_;
};

}  // namespace sorvane
