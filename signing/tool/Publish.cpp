// The vendor's publish; the order and its reasons are in Publish.h.
#include "Publish.h"

#include "FileSystem.h"
#include "FtpText.h"

namespace sorvane {

namespace {

using Say = std::function<void(const std::wstring&)>;

std::wstring Hex(const Sha256& digest) { return Widen(HexOf(digest)); }

std::wstring Bytes(long long count) { return std::to_wstring(count) + L" bytes"; }

// A name the program can download and keep as a file of its own, in the
// server folder itself.
void CheckName(const std::wstring& name) {
    if (name.empty() || name.find_first_of(L"/\\") != std::wstring::npos || !ftptext::IsSafeLocalName(name))
        throw PublishStopped(L"\"" + name + L"\" cannot be a file's name on the server: the program could not "
                                            L"download it (no folders, no trailing dot or blank, no reserved names)");
}

std::vector<const ReleaseFile*> AllOf(const PublishPlan& plan) {
    std::vector<const ReleaseFile*> all;
    for (const ReleaseFile& file : plan.files) all.push_back(&file);
    all.push_back(&plan.index);
    return all;
}

// The plan holds together before the server is touched: no name twice, no
// retired name that the new release or the index uses.
void CheckPlan(const PublishPlan& plan) {
    // Letter case aside: an office downloads them into one Windows folder.
    std::vector<std::wstring> names;
    auto named = [&](const std::wstring& name) {
        for (const std::wstring& other : names)
            if (NamesEqualIgnoringCase(other, name)) return true;
        return false;
    };
    for (const ReleaseFile* file : AllOf(plan)) {
        CheckName(file->remoteName);
        if (named(file->remoteName))
            throw PublishStopped(L"\"" + file->remoteName + L"\" is named twice in the publish");
        names.push_back(file->remoteName);
    }
    for (const std::wstring& name : plan.retire) {
        CheckName(name);
        if (named(name)) throw PublishStopped(L"\"" + name + L"\" is both published and retired");
    }
}

// The local file is what the plan says, so the server gets what the index names.
void CheckLocal(const ReleaseFile& file) {
    const ReleaseFile found = DescribeLocalFile(file.localPath, file.remoteName);
    if (found.length != file.length || found.sha256 != file.sha256)
        throw PublishStopped(file.localPath + L" is not the file the index names for " + file.remoteName + L" (" +
                             Bytes(found.length) + L", SHA-256 " + Hex(found.sha256) + L"; the index: " +
                             Bytes(file.length) + L", SHA-256 " + Hex(file.sha256) + L")");
}

enum class OnServer { Missing, Same, Different };

// As the program checks a file: the server's size first, then the file
// downloaded (never past that length) and its SHA-256.
OnServer CompareOnServer(FtpComponent& ftp, const std::wstring& name, const ReleaseFile& expected,
                         const std::wstring& scratchFolder, std::wstring& found) {
    const long long size = ftp.RemoteFileSize(name);
    if (size < 0) return OnServer::Missing;
    if (size != expected.length) {
        found = Bytes(size);
        return OnServer::Different;
    }
    FtpDownloadOptions options;
    options.expectedSize = expected.length;
    options.resume = false;
    ftp.DownloadFile(name, scratchFolder, options);
    const std::wstring local = FileSystem().BuildPath(scratchFolder, name);
    Sha256 digest{};
    try {
        digest = HashFile(local);
    } catch (...) {
        FileSystem().TryDeleteFile(local);
        throw;
    }
    FileSystem().TryDeleteFile(local);
    if (digest == expected.sha256) return OnServer::Same;
    found = L"SHA-256 " + Hex(digest);
    return OnServer::Different;
}

// The file uploaded under its temporary name and checked there; the name
// it lies under on the server when this returns.
std::wstring UploadChecked(FtpComponent& ftp, const ReleaseFile& file, const std::wstring& scratchFolder,
                           const Say& say) {
    const std::wstring temporary = file.remoteName + kUploadSuffix;
    say(L"  " + file.remoteName + L": uploading as " + temporary + L" (" + Bytes(file.length) + L")");
    try {
        ftp.UploadFile(file.localPath, temporary);
        std::wstring found;
        const OnServer check = CompareOnServer(ftp, temporary, file, scratchFolder, found);
        if (check != OnServer::Same)
            throw PublishStopped(temporary + L" on the server is not the file sent (" +
                                 (check == OnServer::Missing ? std::wstring(L"missing") : found) +
                                 L"): the server or the link damaged it");
    } catch (...) {
        // Nobody reads a temporary name; gone is tidier, and a later publish
        // would replace it anyway.
        try {
            ftp.DeleteRemoteFile(temporary);
        } catch (const RuntimeError&) {
        }
        throw;
    }
    say(L"  " + file.remoteName + L": checked on the server (" + Bytes(file.length) + L", SHA-256 " +
        Hex(file.sha256) + L")");
    return temporary;
}

// The new index over the old one. See Publish.h for the server that refuses
// a rename onto an existing file.
void ReplaceIndex(FtpComponent& ftp, const std::wstring& temporary, const std::wstring& index, const Say& say) {
    try {
        ftp.RenameRemoteFile(temporary, index);
        return;
    } catch (const FtpError& failure) {
        if (failure.ErrorKind() != FtpError::Kind::Refused || ftp.RemoteFileSize(index) < 0) throw;
        say(L"  " + index + L": the server refuses to rename onto an existing file (" + failure.Description() +
            L"); the old index goes aside for one rename");
    }
    const std::wstring aside = index + kPreviousIndexSuffix;
    if (ftp.RemoteFileSize(aside) >= 0) ftp.DeleteRemoteFile(aside);
    ftp.RenameRemoteFile(index, aside);
    try {
        ftp.RenameRemoteFile(temporary, index);
    } catch (...) {
        try {
            ftp.RenameRemoteFile(aside, index);
        } catch (const RuntimeError& e) {
            say(L"  " + index + L": THE OLD INDEX COULD NOT BE PUT BACK (" + e.Text() + L"): rename " + aside +
                L" to " + index + L" on the server by hand now; offices find no index until then");
        }
        throw;
    }
    try {
        ftp.DeleteRemoteFile(aside);
    } catch (const RuntimeError& e) {
        say(L"  " + aside + L": left on the server (" + e.Text() + L")");
    }
}

}  // namespace

ReleaseFile DescribeLocalFile(const std::wstring& localPath, const std::wstring& remoteName) {
    ReleaseFile file;
    file.localPath = localPath;
    file.remoteName = remoteName;
    file.length = static_cast<long long>(FileSystem().GetFile(localPath).Size());
    file.sha256 = HashFile(localPath);
    return file;
}

PublishResult Publish(FtpComponent& ftp, const PublishPlan& plan, const std::wstring& scratchFolder,
                      const Say& say) {
    CheckPlan(plan);
    for (const ReleaseFile* file : AllOf(plan)) CheckLocal(*file);

    // Nothing is uploaded before every final name has been looked at: a
    // refusal leaves the server exactly as it was.
    PublishResult result;
    std::vector<const ReleaseFile*> toUpload;
    for (const ReleaseFile& file : plan.files) {
        std::wstring found;
        switch (CompareOnServer(ftp, file.remoteName, file, scratchFolder, found)) {
        case OnServer::Missing:
            toUpload.push_back(&file);
            break;
        case OnServer::Same:
            say(L"  " + file.remoteName + L": already on the server with the same content, kept");
            result.kept.push_back(file.remoteName);
            break;
        case OnServer::Different:
            throw PublishStopped(file.remoteName + L" is already on the server with other content (" + found +
                                 L"; this release's: " + Bytes(file.length) + L", SHA-256 " + Hex(file.sha256) +
                                 L"). A published release's file is never overwritten: give the new file a "
                                 L"name of its own (its version or its hash)");
        }
    }

    for (const ReleaseFile* file : toUpload) {
        const std::wstring temporary = UploadChecked(ftp, *file, scratchFolder, say);
        // Looked at again right before the rename, which would replace it.
        if (ftp.RemoteFileSize(file->remoteName) >= 0) {
            try {
                ftp.DeleteRemoteFile(temporary);
            } catch (const RuntimeError&) {
            }
            throw PublishStopped(file->remoteName + L" appeared on the server during the publish: it is not "
                                                    L"overwritten");
        }
        ftp.RenameRemoteFile(temporary, file->remoteName);
        say(L"  " + file->remoteName + L": in place");
        result.uploaded.push_back(file->remoteName);
    }

    const std::wstring indexTemporary = UploadChecked(ftp, plan.index, scratchFolder, say);
    try {
        ReplaceIndex(ftp, indexTemporary, plan.index.remoteName, say);
    } catch (...) {
        try {
            ftp.DeleteRemoteFile(indexTemporary);
        } catch (const RuntimeError&) {
        }
        throw;
    }
    say(L"  " + plan.index.remoteName + L": in place; offices now see the new release");

    // From here on the release is published: a file the server keeps is
    // told, and the next publish retires it again.
    for (const std::wstring& name : plan.retire) {
        try {
            if (ftp.RemoteFileSize(name) < 0) continue;
            ftp.DeleteRemoteFile(name);
            say(L"  " + name + L": retired");
            result.retired.push_back(name);
        } catch (const RuntimeError& e) {
            say(L"  " + name + L": NOT retired (" + e.Text() + L")");
            result.notRetired.push_back(name + L": " + e.Text());
        }
    }
    return result;
}

}  // namespace sorvane
