// Where the scratch folders go: beside the program while it can be written,
// else the machine's data folder, else the user's. Each is tried for real:
// a read-only volume (here a read-only bind mount, which root cannot write
// into either) shows no attribute that says so.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FileSystem.h"
#include "Process.h"
#include "RunPlan.h"
#include "support/TestSupport.h"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// An environment variable of this process set (null: removed) for the
// scope's life.
class EnvironmentSetting {
public:
    EnvironmentSetting(const wchar_t* name, const wchar_t* value) : name_(name), saved_(EnvironmentVariable(name)) {
        SetEnvironmentVariableW(name, value);
    }
    ~EnvironmentSetting() { SetEnvironmentVariableW(name_, saved_.empty() ? nullptr : saved_.c_str()); }
    EnvironmentSetting(const EnvironmentSetting&) = delete;
    EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

private:
    const wchar_t* name_;
    std::wstring saved_;
};

enum class Place { Program, ProgramData, LocalAppData };

}  // namespace

TEST(ScratchFolder, TheFirstPlaceThatCanReallyBeWritten) {
    struct Case {
        const char* name;
        bool programWritable;
        bool programDataSet;
        bool programDataWritable;
        bool localWritable;
        Place expected;
    };
    const Case cases[] = {
        {"the program's folder can be written", true, true, true, true, Place::Program},
        {"a standard user's Program Files", false, true, true, true, Place::ProgramData},
        {"ProgramData cannot be written either", false, true, false, true, Place::LocalAppData},
        {"no ProgramData in the environment", false, false, true, true, Place::LocalAppData},
        {"nowhere: the program's folder, whose error names it", false, true, false, false, Place::Program},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir program(L"programma"), programData(L"programdata"), local(L"local");
        const EnvironmentSetting programDataVariable(L"ProgramData",
                                                     c.programDataSet ? programData.Path().c_str() : nullptr);
        const EnvironmentSetting localVariable(L"LOCALAPPDATA", local.Path().c_str());
        // Unmounted before the folders go.
        std::vector<std::unique_ptr<ReadOnlyFolder>> readOnly;
        if (!c.programWritable) readOnly.push_back(std::make_unique<ReadOnlyFolder>(program.Path()));
        if (!c.programDataWritable) readOnly.push_back(std::make_unique<ReadOnlyFolder>(programData.Path()));
        if (!c.localWritable) readOnly.push_back(std::make_unique<ReadOnlyFolder>(local.Path()));

        const std::wstring chosen = ChooseScratchFolder(program.Path());

        const std::wstring programDataFolder = programData / L"sorvane", localFolder = local / L"sorvane";
        EXPECT_EQ(chosen, c.expected == Place::Program       ? program.Path()
                          : c.expected == Place::ProgramData ? programDataFolder
                                                             : localFolder);
        // A data folder is made only where it is used, and the probe leaves nothing.
        EXPECT_EQ(IsFolder(programDataFolder), c.expected == Place::ProgramData);
        EXPECT_EQ(IsFolder(localFolder), c.expected == Place::LocalAppData);
        const FolderListing left = Folder(chosen).List();
        EXPECT_TRUE(left.files.empty() && left.folders.empty());
    }
}
