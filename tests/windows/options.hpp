// Command-line options of the Windows test program (after GoogleTest's own):
//
//   --dll=<path>       the DLL under test (hazkit_tarn.dll or hazkit.dll)
//   --exports=<path>   its export list, exports/<name>.exports
//   --vectors=<path>   the Linux build's results for the same DLL
//   --leaky-dll=<path> the reduced build's objects linked without the
//                      module-definition file (MinGW then exports every
//                      global symbol): what the export tests must tell apart
//   --crash            fault on purpose after installing the crash guard
#pragma once

#include <string>
#include <vector>

namespace hzw {

struct Options {
    std::string dll, exports, vectors, leaky_dll;
};

Options& options();

// The names of an export list, one a line, in order; empty if unreadable.
std::vector<std::string> read_export_list(const std::string& path);

// The file name of a path without its folder and extension ("hazkit_tarn").
std::string stem_of(const std::string& path);

}  // namespace hzw
