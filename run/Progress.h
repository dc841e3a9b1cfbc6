// Progress accounting of the tree walks: count the files of a tree, prepare
// the bar for that many steps, and move it one step per file handled.
//
// The counters are 32-bit. A tree with more files than that can hold is not
// an error: the sums stop at the largest value, and steps taken beyond it
// count as steps past the bar's end (the bar does not move).
#pragma once

#include <cstdint>

#include "FileSystem.h"
#include "Operator.h"

namespace sorvane {

// Every file below `folder`, at any depth.
std::int32_t CountFiles(const Folder& folder);

class Progress {
public:
    explicit Progress(Operator& op) : op_(op) {}
    // A walk already `value` steps into `max` (one that goes on where
    // another left off).
    Progress(Operator& op, std::int32_t max, std::int32_t value) : op_(op), value_(value), max_(max) {}

    // Shows the bar at 0 for one step per file below `folder`. An empty tree
    // leaves the range of the bar's previous use alone.
    void Start(const Folder& folder);
    // One step; a step past the counted end does not move the bar.
    void Advance();

    std::int32_t Value() const { return value_; }
    std::int32_t Max() const { return max_; }

private:
    Operator& op_;
    std::int32_t value_ = 0;
    std::int32_t max_ = 0;
};

}  // namespace sorvane
