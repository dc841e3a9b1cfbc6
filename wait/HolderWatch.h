// Who holds the product file that the wait shows: the programs of this
// computer, and what the companions of the other workstations answer; and
// the run's request that those programs close.
//
// What it shows is advice for the operator: nothing it reads ever moves,
// keeps or removes a product file, and a forged answer can at most change
// the lines the window shows.
#pragma once

#include <memory>
#include <string>
#include <vector>


namespace sorvane {

class CompanionChannel;

class HolderWatch {
public:
    // `runToken`: the one in the product's lock, which the companions
    // check a close request against.
    HolderWatch(std::wstring morvaFolder, std::wstring runToken);
    // The question and the request go with the wait.
    ~HolderWatch();
    HolderWatch(const HolderWatch&) = delete;
    HolderWatch& operator=(const HolderWatch&) = delete;

    // The lines that name who holds `lockedFile` (a full path below the
    // product folder), one holder each, as "workstation, user: program";
    // asks the companions again when the file is another one.
    std::vector<std::wstring> Look(const std::wstring& lockedFile);

    // Asks the companions to close the programs that hold the file within
    // `minutes`. Once a run: the companions count the minutes from when
    // each first reads the request. False when the request could not be
    // written (the wait goes on as before).
    bool AskToClose(unsigned minutes);
    bool CloseAsked() const { return closeAsked_; }

private:
    std::wstring morvaFolder_;
    std::wstring token_;
    std::unique_ptr<CompanionChannel> channel_;
    std::wstring askedFile_;
    bool closeAsked_ = false;
};

// The log's line when AskToClose could not write the request.
constexpr const wchar_t* kCloseRequestNotWritten =
    L"richiesta di chiusura non scritta: la cartella delle postazioni non è raggiungibile";

// The line that names one holder: "PC-2, mario: Contab.exe".
std::wstring HolderLine(const std::wstring& workstation, const std::wstring& user, const std::wstring& program);

}  // namespace sorvane
