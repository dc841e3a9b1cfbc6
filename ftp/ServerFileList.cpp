#include "ServerFileList.h"

#include <stdexcept>

#include "FileSystem.h"

namespace sorvane {

bool ServerFileList::Add(const std::wstring& name) {
    if (Contains(name)) return false;
    names_.push_back(name);
    return true;
}

bool ServerFileList::Contains(const std::wstring& key) const {
    for (const auto& name : names_)
        if (NamesEqualIgnoringCase(name, key)) return true;
    return false;
}

const std::wstring& ServerFileList::Item(const std::wstring& key) const {
    for (const auto& name : names_)
        if (NamesEqualIgnoringCase(name, key)) return name;
    throw std::out_of_range("no item with that key");
}

}  // namespace sorvane
