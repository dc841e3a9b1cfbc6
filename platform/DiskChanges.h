// Every change the program makes to the disk goes through the platform layer,
// which tells an observer, when one is set, right after each change. The
// shipped program sets none; a test build sets one to record the order of
// changes (a flush before a rename) or to stop the program at the Nth change
// and so prove that a run cut short at any instant can be put in order.
#pragma once

#include <string>

namespace sorvane {

enum class DiskChange {
    Move,          // a file or folder renamed or moved
    Copy,          // a file copied
    Delete,        // a file or an empty folder deleted
    CreateFolder,
    Attributes,    // a file's or folder's attributes changed
    WriteFile,     // a small file's temporary written whole and flushed
    AppendLine,    // a line appended and written through (the journal)
    Flush,         // a file's data flushed to the disk (no change of its own)
    StartProcess,  // a program started (the archiver writes on our behalf)
};

// What an observer is told: the kind of change, the path it changed (the
// destination of a move or copy, the program of a start) and, for an
// appended line, the line's text.
struct DiskChangeEvent {
    DiskChange kind;
    const std::wstring& path;
    const std::string& text;
};

using DiskChangeObserver = void (*)(const DiskChangeEvent& event);

// Sets the observer (null: none). Called once at start, before any change.
void SetDiskChangeObserver(DiskChangeObserver observer);

// Tells the observer, if any. Only the platform layer calls this.
void NoteDiskChange(DiskChange kind, const std::wstring& path, const std::string& text = {});

}  // namespace sorvane
