// What each file a run installs must hold, checked on the copy that stages
// it. Between the check of what came from the server (or of the archive, when
// it was written) and the product, the new files wait in the scratch folder:
// a file changed there would be installed, listed as installed and trusted by
// every later run. So when the run knows, from a statement it trusts, the
// size and SHA-256 of every file it brings, the integration's digests (taken
// from the very bytes written into the backup folder, HashingCopy.h) are held
// against it before the closing move may begin; one file that differs, or
// that the statement does not name, sends the run back (rollback) with the
// file named.
//
// The statements: the release's manifest, which the signed index names (an
// update or a repair of a release); the list beside the archive an undo puts
// back, which records what that archive held when it was verified
// (InstalledList.h, "archived" lines). A list from before those lines checks
// nothing, and the run's log says so.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Integration.h"
#include "Manifest.h"

namespace sorvane {

// Where the expected contents come from, for the operator's text.
enum class ContentStatement {
    SignedRelease,  // the release's manifest, named by the signed index
    VerifiedArchive,  // the list of the archive's files, written when it was verified
};

class ExpectedContents {
public:
    ExpectedContents(ContentStatement statement) : statement_(statement) {}

    static ExpectedContents OfRelease(const Manifest& manifest);

    void Add(const std::wstring& relative, std::uint64_t size, const Sha256& sha256);
    ContentStatement Statement() const { return statement_; }

    struct Content {
        std::uint64_t size = 0;
        Sha256 sha256{};
    };
    // The entry for a path, its letter case ignored as Windows ignores it.
    const Content* Find(const std::wstring& relative) const;

private:
    struct NameOrder {
        bool operator()(const std::wstring& a, const std::wstring& b) const { return NameLess(a, b); }
    };
    ContentStatement statement_;
    std::map<std::wstring, Content, NameOrder> files_;
};

// The first copied file that does not hold what `expected` says of it.
struct CopyMismatch {
    std::wstring relative;
    std::wstring how;  // for the log and the operator: "non previsto", "dimensione ...", "contenuto diverso"
};
std::optional<CopyMismatch> FindCopyMismatch(const ExpectedContents& expected, const std::vector<CopiedFile>& copied);

// The operator's text for a mismatch: the file named, the run undone.
std::wstring CopyMismatchText(ContentStatement statement, const CopyMismatch& mismatch);

}  // namespace sorvane
