/*
 * Builds expected contents from a release manifest and holds the integration's copied files
 * against them. FindCopyMismatch walks the copy list in its order and stops at the first file that
 * the statement lacks, or whose size or SHA-256 differs, and CopyMismatchText words that finding
 * for the operator by where the statement came from.
 */
#include "CopyCheck.h"

namespace sorvane {

ExpectedContents ExpectedContents::OfRelease(const Manifest& manifest) {
    ExpectedContents expected(ContentStatement::SignedRelease);
    for (const ManifestFile& file : manifest.files) expected.Add(file.relative, file.size, file.sha256);
    return expected;
}

void ExpectedContents::Add(const std::wstring& relative, std::uint64_t size, const Sha256& sha256) {
    // Assignment, not insertion: a second entry for a path that the map's name order counts as the
    // same replaces the first one's size and hash.
    files_[relative] = Content{size, sha256};
}

const ExpectedContents::Content* ExpectedContents::Find(const std::wstring& relative) const {
    const auto found = files_.find(relative);
    return found == files_.end() ? nullptr : &found->second;
}

// An empty copy list finds no mismatch. Size is checked before the hash, so a file of another
// length is reported by its two sizes rather than as "contenuto diverso".
std::optional<CopyMismatch> FindCopyMismatch(const ExpectedContents& expected, const std::vector<CopiedFile>& copied) {
    for (const CopiedFile& file : copied) {
        const ExpectedContents::Content* content = expected.Find(file.relative);
        if (!content) return CopyMismatch{file.relative, L"non previsto"};
        if (content->size != file.digest.size)
            return CopyMismatch{file.relative, L"dimensione " + std::to_wstring(file.digest.size) + L" byte invece di " +
                                                   std::to_wstring(content->size)};
        if (content->sha256 != file.digest.sha256) return CopyMismatch{file.relative, L"contenuto diverso"};
    }
    return std::nullopt;
}

std::wstring CopyMismatchText(ContentStatement statement, const CopyMismatch& mismatch) {
    const std::wstring what = statement == ContentStatement::SignedRelease
                                  ? L" non è quello firmato dal fornitore Karvel"
                                  : L" non è quello salvato nell'archivio da ripristinare quando fu verificato";
    return L"Il file " + mismatch.relative + what + L" (" + mismatch.how +
           L"): è stato cambiato dopo la verifica, prima dell'installazione.\r\nL'aggiornamento viene annullato e i "
           L"Programmi Morva rimessi come prima: rivolgersi all'assistenza Karvel.";
}

}  // namespace sorvane
