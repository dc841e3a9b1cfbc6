// sorvane-sign publish: the command line of the vendor's publish (Publish.h).
#pragma once

#include <string>
#include <vector>

namespace sorvane {

// The arguments after "publish". Exit codes as sorvane-sign's: 0 published,
// 1 stopped (the old index still in place) or failed, 2 wrong arguments.
int PublishCommand(const std::vector<std::wstring>& args);

extern const wchar_t kPublishUsage[];

}  // namespace sorvane
