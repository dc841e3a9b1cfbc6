#include "ServerFileList.h"

#include <windows.h>

#include <stdexcept>

namespace sorvane {

bool ServerFileList::IgnoringCase::operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

bool ServerFileList::Add(const std::wstring& name) {
    listed_.insert(name);
    return names_.insert(name).second;
}

std::wstring ServerFileList::Spelling(const std::wstring& key) const {
    return listed_.count(key) ? key : Item(key);
}

bool ServerFileList::Contains(const std::wstring& key) const { return names_.count(key) != 0; }

const std::wstring& ServerFileList::Item(const std::wstring& key) const {
    auto found = names_.find(key);
    if (found == names_.end()) throw std::out_of_range("no item with that key");
    return *found;
}

}  // namespace sorvane
