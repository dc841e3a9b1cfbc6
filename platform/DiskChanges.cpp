#include "DiskChanges.h"

#include <atomic>

namespace sorvane {

namespace {
std::atomic<DiskChangeObserver> observer{nullptr};
}

void SetDiskChangeObserver(DiskChangeObserver newObserver) { observer = newObserver; }

void NoteDiskChange(DiskChange kind, const std::wstring& path, const std::string& text) {
    if (const DiskChangeObserver current = observer) current(DiskChangeEvent{kind, path, text});
}

}  // namespace sorvane
