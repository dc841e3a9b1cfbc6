// Binary patches in VCDIFF (RFC 3284), so an office that holds the previous
// release downloads only what changed. Plain RFC 3284 only: the default code
// table, no secondary compression, no custom code table. Debian's xdelta3
// with `-S none -n -A` writes the same, and the tests check each side
// against it.
//
// Both directions work on bytes in memory; neither touches the disk.
#pragma once

#include <cstddef>
#include <string>

namespace sorvane {

// The target that `patch` makes from `source`. A patch is untrusted: anything
// malformed, a target longer than `maxTarget` bytes, a COPY from outside the
// source and the target made so far, or bytes after the last window throws
// RuntimeError ERROR_INVALID_DATA. Nothing is allocated from a length the
// patch states before that length is checked against `maxTarget` and the
// patch's own size. A window's Adler-32, which xdelta3 may add (its
// VCD_ADLER32 bit), is checked. A patch cut between two windows still makes
// a (shorter) target: the caller checks what it made against the digest it
// expects.
std::string ApplyVcdiff(const std::string& source, const std::string& patch, std::size_t maxTarget);

// A patch that makes `target` from `source`: COPYs of 16-byte blocks of the
// source (and of the target already made) found through a hash and extended
// both ways, ADD for the rest, RUN for repeated bytes; target windows of at
// most 8 MB, each naming the segment of the source it copies from.
std::string MakeVcdiff(const std::string& source, const std::string& target);

}  // namespace sorvane
