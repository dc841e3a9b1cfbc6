// The names at the top of a ZIP package, read from its central directory:
// the vendor is warned before publishing a package made one folder too high,
// which every customer's program would refuse. The program itself never
// reads an archive (the archiver does); this tool reads only the names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvane {

// The distinct first components of the entries' names ("Morva2000" for
// "Morva2000/Contab.exe" and for "Morva2000\"), in the directory's order.
// Empty when the file cannot be read as a ZIP archive (ZIP64 included).
std::optional<std::vector<std::wstring>> ZipTopNames(const std::wstring& path);

}  // namespace sorvane
