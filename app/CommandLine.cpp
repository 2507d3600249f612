/*
 * Screens the launch arguments and the bundle before the app starts, and returns an exit status
 * when the process should stop. answerCommandLine checks in a fixed order: help and version, then
 * unknown options and missing values, then the bundle, then the named intent and quick action, and
 * last the headless and service clash. The first check that applies decides the status. Every
 * piece of outside text it echoes, from the arguments or from Info.json, passes through
 * printableArgument, which keeps only well-formed UTF-8 as found by utf8SequenceLength.
 */
#include "app/CommandLine.h"

#include "intents/Intents.h"
#include "kit/foundation/Bundle.h"
#include "kit/foundation/FileManager.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Application.h"
#include "kit/ui/Backend.h"
#include "kit/ui/Scene.h"

#include <cstdio>

namespace vexo {

namespace {

// Must match the configuration name AppDelegate returns for every connecting session, since
// bundleProblem looks up the manifest entry under this name.
constexpr const char* sceneConfigurationName = "Default Configuration";

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t utf8SequenceLength(std::string_view text)
{
    // The only caller passes text.substr(i) with i below the size, so the text is never empty and
    // byte(0) is in range.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // The allowed range for the second byte: the plain UTF-8 continuation range, unless a lead
    // byte below narrows it.
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0xC0 and 0xC1 only begin overlong two-byte forms, and 0xF5 and up would pass U+10FFFF,
    // so they and lone continuation bytes keep length 0.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 the second byte must be at least 0xA0, which refuses overlong forms; after
        // 0xED it must be at most 0x9F, which refuses the UTF-16 surrogates U+D800 to U+DFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // 0xF0 needs 0x90 or more so that no overlong forms pass, and 0xF4 allows at most 0x8F so
        // the code point stays within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The size test comes before byte(1), so a sequence cut short at the end of the text returns 0
    // instead of reading past it.
    if (length == 0 || text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    // Bytes after the second only need to be continuation bytes. Example: E2 82 AC passes (lead in
    // E0 to EF, 82 within 80 to BF, AC a continuation byte) and returns 3.
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    }
    return length;
}

bool isValidIntentName(const std::string& name)
{
    // Intents are registered here as well, so the registry is filled whether or not
    // registerClasses has run. A name is valid only when the shared registry can make an intent
    // from it.
    registerIntents();
    return kit::IntentRegistry::shared().make(name) != nullptr;
}

// The quick actions the bundle declares: the types the app acts on.
bool isDeclaredQuickAction(const kit::Bundle& bundle, const std::string& type)
{
    // A bundle without the key, or with a value that is not an array, declares no quick actions,
    // so every type is refused.
    const auto items = bundle.objectForInfoDictionaryKey("UIApplicationShortcutItems");
    if (!items || !items->is_array())
        return false;
    for (const auto& item : *items) {
        if (kit::json::text(item, "UIApplicationShortcutItemType") == type)
            return true;
    }
    return false;
}

}

std::string printableArgument(std::string_view text)
{
    std::string printable;
    // Example: the bytes a, 0x1B, backslash and 0xFF come out as a\x1b\\\xff. The escape and 0xFF
    // are neither printable ASCII nor well-formed UTF-8. The backslash is doubled, so an escape
    // written here cannot be taken for one in the input.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            printable += "\\\\";
            ++i;
            continue;
        }
        // Printable ASCII from space to tilde is copied as it is; 0x7F (DEL) falls through to the
        // escape.
        if (c >= 0x20 && c < 0x7F) {
            printable += static_cast<char>(c);
            ++i;
            continue;
        }
        // Well-formed UTF-8 stays, except the C1 controls U+0080 to U+009F.
        if (const size_t length = c >= 0x80 ? utf8SequenceLength(text.substr(i)) : 0; length > 0 && !(c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
            printable.append(text.substr(i, length));
            i += length;
            continue;
        }
        // Eight bytes hold the four characters of \xNN plus the terminator. Each rejected byte is
        // escaped on its own and the scan moves on by one byte, so a broken sequence never
        // swallows the bytes after it.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        printable += escaped;
        ++i;
    }
    return printable;
}

std::optional<std::string> bundleProblem(const kit::Bundle& bundle)
{
    // The path is built even when the dictionary loaded, since every message below begins with it.
    const std::string path = kit::appendingPathComponent(bundle.resourcePath(), "Info.json");
    // With no parsed dictionary, the file is read and parsed again only to tell which of three
    // faults it has.
    if (!bundle.infoDictionary()) {
        const auto data = kit::FileManager::defaultManager().contentsAtPath(path);
        if (!data)
            return path + " cannot be read";
        // Fragments are allowed so that a lone value such as 42 still counts as JSON and gets the
        // more exact message about not being an object.
        if (!kit::json::parse(std::span<const uint8_t>(*data), kit::json::Fragments::Allowed))
            return path + " is not JSON";
        return path + " does not hold a JSON object";
    }
    // A missing entry, or one with an empty delegate class or storyboard name, is reported as a
    // single problem.
    const auto scene = kit::Application::sceneConfigurationFromManifest(bundle, sceneConfigurationName, kit::windowApplicationSceneRole);
    if (!scene || scene->delegateClassName.empty() || scene->storyboardName.empty())
        return path + " has no scene manifest naming the scene delegate and storyboard of \"" + sceneConfigurationName + "\"";
    // The storyboard name comes from Info.json, so it is escaped before it is echoed.
    if (!bundle.pathForResource(scene->storyboardName, "storyboard"))
        return path + " names the storyboard \"" + printableArgument(scene->storyboardName) + "\", which " + bundle.resourcePath() + " does not hold";
    // CFBundleExecutable is optional: it is checked only when present, and then it must be text
    // that kit::Bundle::isPlainName accepts.
    if (const auto executable = bundle.objectForInfoDictionaryKey("CFBundleExecutable")) {
        if (!executable->is_string())
            return path + ": CFBundleExecutable is not text";
        if (const auto& name = executable->get_ref<const std::string&>(); !kit::Bundle::isPlainName(name))
            return path + ": CFBundleExecutable \"" + printableArgument(name) + "\" is not a plain name (it names the app's folders)";
    }
    return std::nullopt;
}

const char* commandLineUsage()
{
    return "usage: vexo [vexo:LINK] [--quick-action TYPE] [--intent NAME]\n"
           "       vexo --headless [--script FILE] [vexo:LINK] [--quick-action TYPE] [--intent NAME]\n"
           "\n"
           "Searches the web for a picture.\n"
           "\n"
           "  vexo:LINK            open a link of the vexo: scheme (a picture or a search handed over)\n"
           "  --quick-action TYPE  start with one of the app's quick actions (take_a_picture,\n"
           "                       select_from_gallery, get_from_web, paste_from_clipboard,\n"
           "                       import_from_files)\n"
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
    // Help and version are answered before any check, so they succeed even with unknown options or
    // a broken bundle.
    if (arguments.help) {
        std::fputs(commandLineUsage(), output);
        return 0;
    }
    if (arguments.version) {
        const auto& bundle = kit::Bundle::main();
        // The fallbacks keep the line complete when the bundle lacks a name or version. Both
        // values come from Info.json, so both are escaped.
        std::fprintf(output, "%s %s\n", printableArgument(bundle.stringForInfoDictionaryKey("CFBundleName").value_or("Vexo")).c_str(),
            printableArgument(bundle.stringForInfoDictionaryKey("CFBundleShortVersionString").value_or("?")).c_str());
        return 0;
    }
    // Only the first unknown option, or the first option without its value, is reported. Usage
    // errors exit with 2 and bundle problems with 1.
    if (!arguments.unknown.empty()) {
        std::fprintf(errors, "vexo: unknown option '%s' (see vexo --help)\n", printableArgument(arguments.unknown.front()).c_str());
        return 2;
    }
    if (!arguments.missingValue.empty()) {
        std::fprintf(errors, "vexo: %s needs a value (see vexo --help)\n", printableArgument(arguments.missingValue.front()).c_str());
        return 2;
    }
    // Before anything is made from it (the app's folders are named by the bundle) and before
    // a window shows what a broken bundle cannot fill.
    if (const auto problem = bundleProblem(kit::Bundle::main())) {
        std::fprintf(errors, "vexo: %s\n", problem->c_str());
        return 1;
    }
    // Refused here, before any window opens or the line is handed to a running instance,
    // so that a name nothing would perform never ends as a success.
    if (arguments.intentName && !isValidIntentName(*arguments.intentName)) {
        std::fprintf(errors, "vexo: unknown intent '%s' (see vexo --help)\n", printableArgument(*arguments.intentName).c_str());
        return 2;
    }
    if (arguments.quickActionType && !isDeclaredQuickAction(kit::Bundle::main(), *arguments.quickActionType)) {
        std::fprintf(errors, "vexo: unknown quick action '%s' (see vexo --help)\n", printableArgument(*arguments.quickActionType).c_str());
        return 2;
    }
    // This check comes last, so any earlier error on the same command line is reported instead of
    // this one.
    if (arguments.headless && arguments.service) {
        std::fputs("vexo: --gapplication-service starts the window, not --headless\n", errors);
        return 2;
    }
    // No status means the launch goes on.
    return std::nullopt;
}

}
