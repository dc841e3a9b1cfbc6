// Test helper: one download with the program's FTP component, its part kept
// in a folder of its own, as the program's download phase does; the test
// kills it midway.
//   download_helper.exe <host:port> <remote name> <local folder> <keep folder>
#include <windows.h>

#include "FtpClient.h"
#include "PackageDownload.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    try {
        sorvane::FtpComponent ftp;
        ftp.Host = argv[1];
        ftp.UserName = sorvane::kFtpUserName;
        ftp.Password = sorvane::kFtpPassword;
        ftp.Tls = sorvane::CompiledFtpTls();
        ftp.Connect();
        sorvane::FtpDownloadOptions options;
        options.keepFolder = argv[4];
        ftp.DownloadFile(argv[2], argv[3], options);
        return 0;
    } catch (const sorvane::RuntimeError&) {
        return 1;
    }
}
