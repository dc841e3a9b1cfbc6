#include "SettingsChecks.h"

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace sorvane {

// Shared by the window and every check still at work; it lives as long as
// the last of them.
struct SettingsChecks::Mailbox {
    std::mutex mutex;
    HWND window = nullptr;  // none once the window's side has gone
    UINT message = 0;
    int running = 0;
    std::uint64_t number = 0;  // of the answer below
    std::optional<DerivedSettings> answer;

    void Deliver(std::uint64_t checkNumber, DerivedSettings settings) {
        HWND to = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            if (checkNumber < number) return;  // a later check answered first
            number = checkNumber;
            answer = std::move(settings);
            to = window;
        }
        // Posted outside the lock: the window's thread takes it to read the
        // answer. A window gone meanwhile refuses the message, which is fine.
        if (to) PostMessageW(to, message, static_cast<WPARAM>(checkNumber), 0);
    }
};

SettingsChecks::SettingsChecks(HWND window, UINT answerMessage) : mailbox_(std::make_shared<Mailbox>()) {
    mailbox_->window = window;
    mailbox_->message = answerMessage;
}

SettingsChecks::~SettingsChecks() {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    mailbox_->window = nullptr;
}

void SettingsChecks::Start(std::uint64_t number, SettingsInputs inputs,
                           std::shared_ptr<const ServerFileList> serverFiles) {
    {
        std::lock_guard<std::mutex> lock(mailbox_->mutex);
        ++mailbox_->running;
    }
    try {
        std::thread([mailbox = mailbox_, number, inputs = std::move(inputs), serverFiles = std::move(serverFiles)] {
            DerivedSettings settings;  // the run refused, should anything fail
            try {
                settings = serverFiles ? DeriveSettings(inputs, *serverFiles) : DeriveSettings(inputs, {});
            } catch (const std::exception&) {
            }
            mailbox->Deliver(number, std::move(settings));
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the answer refuses the run rather than never
        // coming, which would leave the button waiting for good.
        mailbox_->Deliver(number, DerivedSettings{});
    }
}

std::optional<DerivedSettings> SettingsChecks::TakeAnswer(std::uint64_t number) {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    if (mailbox_->number != number || !mailbox_->answer) return std::nullopt;
    return std::exchange(mailbox_->answer, std::nullopt);
}

bool SettingsChecks::AnyRunning() const {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    return mailbox_->running > 0;
}

}  // namespace sorvane
