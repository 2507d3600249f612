#pragma once

#include <cstdio>
#include <optional>

namespace kit {
struct LaunchArguments;
}

namespace vexo {

// The answers the command line gets before anything starts: the usage for --help, the
// version for --version, and one line naming what is wrong with a line that cannot start
// the app. Returns the exit status when the process should end here.
std::optional<int> answerCommandLine(const kit::LaunchArguments& arguments, std::FILE* output, std::FILE* errors);

// The usage text `vexo --help` prints.
const char* commandLineUsage();

}
