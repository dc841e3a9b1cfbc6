// Placeholder until the WinINet component lands.
#include "platform/FtpClient.h"
namespace sorvane {
struct FtpComponent::Impl {};
FtpComponent::FtpComponent() : impl_(std::make_unique<Impl>()) {}
FtpComponent::~FtpComponent() = default;
std::int16_t FtpComponent::Connect() { return 1; }
void FtpComponent::ChangeDirectory(const std::wstring&) {}
std::int32_t FtpComponent::EntryCount() const { return 0; }
std::int16_t FtpComponent::EntryType(std::int32_t) const { return 0; }
std::wstring FtpComponent::EntryName(std::int32_t) const { return {}; }
std::int16_t FtpComponent::RemoteFileExists(const std::wstring&) { return 0; }
std::int16_t FtpComponent::DownloadFile(const std::wstring&, const std::wstring&) { return 1; }
std::int32_t FtpComponent::TransferSize() const { return 0; }
std::int32_t FtpComponent::BytesTransferred() const { return 0; }
void FtpComponent::Disconnect() {}
}  // namespace sorvane
