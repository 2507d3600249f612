#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace kit {
class Bundle;
struct LaunchArguments;
}

namespace vexo {

// The answers the command line gets before anything starts: the usage for --help, the
// version for --version, and one line naming what is wrong with a line that cannot start
// the app (status 2: an unknown option, intent or quick action) or with the bundle (status 1).
// Returns the exit status when the process should end here.
std::optional<int> answerCommandLine(const kit::LaunchArguments& arguments, std::FILE* output, std::FILE* errors);

// The usage text `vexo --help` prints.
const char* commandLineUsage();

// What is wrong with the bundle for the app to start, as one line, or none: an Info.json that
// cannot be read, is not a JSON object, has no scene manifest for the app's scene (or names a
// storyboard the resources lack), or whose CFBundleExecutable is not a plain name.
std::optional<std::string> bundleProblem(const kit::Bundle& bundle);

// `text` as it may be echoed in a message: control characters (C0, DEL, C1), bytes that are not
// UTF-8 and backslashes are written as escapes ("\x1b", "\\"), so that nothing given on the
// command line can act on the terminal.
std::string printableArgument(std::string_view text);

}
