#include "app/CommandLine.h"

#include "intents/Intents.h"
#include "kit/foundation/Bundle.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Backend.h"

namespace vexo {

const char* commandLineUsage()
{
    return "usage: vexo [vexo:LINK] [--quick-action TYPE] [--intent NAME]\n"
           "       vexo --headless [--script FILE] [vexo:LINK] [--quick-action TYPE] [--intent NAME]\n"
           "\n"
           "Searches the web for a picture.\n"
           "\n"
           "  vexo:LINK            open a link of the vexo: scheme (a picture or a search handed over)\n"
           "  --quick-action TYPE  start with one of the app's quick actions\n"
           "  --intent NAME        run one of the app's intents (SearchWithCameraIntent,\n"
           "                       SearchFromGalleryIntent) in the running app, or start it first\n"
           "  --headless           run without a window (for scripts and tests)\n"
           "  --script FILE        with --headless: run the script FILE, then exit with its result;\n"
           "                       the script commands are listed in docs/scripting.md\n"
           "  --version            print the version and exit\n"
           "  -h, --help           print this help and exit\n";
}

std::optional<int> answerCommandLine(const kit::LaunchArguments& arguments, std::FILE* output, std::FILE* errors)
{
    if (arguments.help) {
        std::fputs(commandLineUsage(), output);
        return 0;
    }
    if (arguments.version) {
        const auto& bundle = kit::Bundle::main();
        std::fprintf(output, "%s %s\n", bundle.stringForInfoDictionaryKey("CFBundleName").value_or("Vexo").c_str(),
            bundle.stringForInfoDictionaryKey("CFBundleShortVersionString").value_or("?").c_str());
        return 0;
    }
    if (!arguments.unknown.empty()) {
        std::fprintf(errors, "vexo: unknown option '%s' (see vexo --help)\n", arguments.unknown.front().c_str());
        return 2;
    }
    if (!arguments.missingValue.empty()) {
        std::fprintf(errors, "vexo: %s needs a value (see vexo --help)\n", arguments.missingValue.front().c_str());
        return 2;
    }
    // Refused here, before any window opens or the line is handed to a running instance,
    // so that a name nothing would perform never ends as a success.
    if (arguments.intentName) {
        registerIntents();
        if (!kit::IntentRegistry::shared().make(*arguments.intentName)) {
            std::fprintf(errors, "vexo: unknown intent '%s' (see vexo --help)\n", arguments.intentName->c_str());
            return 2;
        }
    }
    if (arguments.headless && arguments.service) {
        std::fputs("vexo: --gapplication-service starts the window, not --headless\n", errors);
        return 2;
    }
    return std::nullopt;
}

}
