/*
 * Runs a test script against the app, one command per line. run splits the text into lines and
 * skips blanks and # comments. runLine looks up the first word in a table of handlers, which the
 * constructor fills with the built-in commands. Each handler parses its own arguments with the
 * shared helpers (quoted values, id=/label=/text= queries, timeouts). It then acts through the
 * Automation object, the headless backend, the front web view's headless engine or shared
 * services, and returns a Result. The first failing line is reported as source:line and ends the
 * run with status 1. During a run the main loop uses a virtual clock and is run until idle between
 * lines. Only the real-time waits let outside replies arrive.
 */
#include "kit/headless/ScriptRunner.h"

#include "kit/foundation/Clock.h"
#include "kit/foundation/JSON.h"
#include "kit/foundation/RunLoop.h"
#include "kit/foundation/URL.h"
#include "kit/foundation/URLSession.h"
#include "kit/foundation/UserDefaults.h"
#include "kit/headless/HeadlessBackend.h"
#include "kit/intents/IntentRegistry.h"
#include "kit/ui/Application.h"
#include "kit/ui/CaptureDevice.h"
#include "kit/ui/Control.h"
#include "kit/ui/ImpactFeedbackStyle.h"
#include "kit/ui/PictureReader.h"
#include "kit/ui/SegmentedControl.h"
#include "kit/ui/Label.h"
#include "kit/ui/Switch.h"
#include "kit/ui/TableViewCell.h"
#include "kit/ui/Window.h"
#include "kit/web/HeadlessWebEngine.h"
#include "kit/web/WebView.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>

namespace kit {

namespace {

// Seconds that the waiting commands allow when a script gives no timeout.
constexpr double defaultWaitTimeout = 10;

std::string_view trim(std::string_view text)
{
    // Only ASCII blanks count. Stripping '\r' lets scripts with CRLF line ends work, since run
    // splits on '\n' alone.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<double> parseNumber(std::string_view text)
{
    double value = 0;
    const auto* end = text.data() + text.size();
    // The whole text must be the number: "1.5" parses, but " 2" and "1.5s" do not (next stops
    // short of end). Text such as "inf" or "nan" is rejected by the isfinite check.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || next != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> parseDuration(std::string_view text)
{
    const auto value = parseNumber(text);
    // Zero is accepted, so "wait 0" and a zero timeout are valid.
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

// Serves the main loop in real time, up to `timeout` seconds, until `predicate` holds; the
// virtual clock follows real time meanwhile, so animations and timers move on while network
// replies arrive (a view that fades in after a reply becomes visible).
bool waitInRealTime(const std::function<bool()>& predicate, double timeout)
{
    auto& loop = RunLoop::main();
    using RealClock = std::chrono::steady_clock;
    const auto start = RealClock::now();
    auto last = start;
    while (true) {
        // Each pass gives the loop a 0.02 slice with the predicate. If the predicate holds within
        // it, the wait ends at once.
        if (loop.runUntil(predicate, 0.02))
            return true;
        const auto now = RealClock::now();
        // Moves the virtual clock on by the real time that passed since the previous pass, so
        // virtual timers keep pace with real replies. A loop with a real clock already moves with
        // time.
        if (loop.virtualClock())
            loop.runFor(std::chrono::duration<double>(now - last).count());
        last = now;
        // Checked again because running the virtual time forward can itself make the predicate
        // true.
        if (predicate())
            return true;
        // The timeout is tested only after a slice, so even a timeout of 0 gives the loop one
        // pass.
        if (std::chrono::duration<double>(now - start).count() >= timeout)
            return false;
    }
}

std::optional<URLAuthenticationMethod> parseAuthenticationMethod(std::string_view name)
{
    // Maps the lowercase names a script writes to protection-space methods. Any other name gives
    // nullopt, and web-challenge then fails with its usage text.
    if (name == "basic")
        return URLAuthenticationMethod::HTTPBasic;
    if (name == "digest")
        return URLAuthenticationMethod::HTTPDigest;
    if (name == "default")
        return URLAuthenticationMethod::Default;
    if (name == "ntlm")
        return URLAuthenticationMethod::NTLM;
    if (name == "negotiate")
        return URLAuthenticationMethod::Negotiate;
    if (name == "server-trust")
        return URLAuthenticationMethod::ServerTrust;
    if (name == "client-certificate")
        return URLAuthenticationMethod::ClientCertificate;
    return std::nullopt;
}

std::string authenticationAnswerName(URLSessionAuthChallengeDisposition disposition)
{
    // These names are what web-expect-challenge compares against. "unknown" covers values outside
    // the listed cases.
    switch (disposition) {
    case URLSessionAuthChallengeDisposition::UseCredential: return "use-credential";
    case URLSessionAuthChallengeDisposition::PerformDefaultHandling: return "default";
    case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge: return "cancel";
    case URLSessionAuthChallengeDisposition::RejectProtectionSpace: return "reject";
    }
    return "unknown";
}

// A value that is either the rest of the text or a "quoted" string followed by more.
struct Value {
    // The unescaped value, without its quotes when it was quoted.
    std::string text;
    bool wasQuoted { false };
    // The trimmed text after a closing quote, and always empty for an unquoted value. It points
    // into the caller's text, so it must not outlive that string.
    std::string_view rest;
};

std::optional<Value> parseValue(std::string_view text)
{
    // An unquoted value is the whole text as given, with no escapes and no splitting.
    if (!text.starts_with('"'))
        return Value { std::string(text), false, {} };
    std::string value;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // A backslash takes the next character literally: "a \"b\"" 5 gives the text a "b" and the
        // rest 5.
        if (c == '\\' && i + 1 < text.size()) {
            value += text[++i];
        } else if (c == '"') {
            return Value { std::move(value), true, trim(text.substr(i + 1)) };
        } else {
            value += c;
        }
    }
    // Reached when the closing quote is missing, which callers report as bad arguments.
    return std::nullopt;
}

struct QueryArgument {
    Automation::Query query;
    bool wasQuoted { false };
    std::string_view rest;
};

std::optional<QueryArgument> parseQueryArgument(std::string_view arguments)
{
    // The key is everything before the first '=', with no trimming, so "id = x" fails because the
    // key is "id ".
    const auto equals = arguments.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const auto key = arguments.substr(0, equals);
    Automation::Query::Kind kind;
    if (key == "id" || key == "identifier")
        kind = Automation::Query::Kind::Identifier;
    else if (key == "label")
        kind = Automation::Query::Kind::Label;
    else if (key == "text")
        kind = Automation::Query::Kind::Text;
    else
        return std::nullopt;
    auto value = parseValue(arguments.substr(equals + 1));
    if (!value)
        return std::nullopt;
    // Example: label="Save" 3 gives a Label query for Save, marked as quoted, with the rest "3".
    // The unquoted text=Show Preview on gives the value "Show Preview on" and no rest.
    return QueryArgument { { kind, std::move(value->text) }, value->wasQuoted, value->rest };
}

const char* queryUsage = "expected id=<identifier>, label=<label> or text=<text>";

// The word after a query: what follows a "quoted" value, else the value's last word, which is
// taken off the value. Empty when there is none.
std::string takeTrailingWord(QueryArgument& parsed)
{
    // After a quoted value, the whole rest is returned and may hold several words.
    if (parsed.wasQuoted)
        return std::string(parsed.rest);
    auto& value = parsed.query.value;
    const auto space = value.find_last_of(" \t");
    if (space == std::string::npos)
        return {};
    // Example: text=Show Preview on returns "on" and leaves the query value "Show Preview". A
    // one-word value such as id=x returns empty and is left as it is.
    auto word = value.substr(space + 1);
    value = std::string(trim(std::string_view(value).substr(0, space)));
    return word;
}

// A wait's timeout after its query: what follows a "quoted" value, else a last word that is a
// number (taken off the value). The default without one; nothing when what follows a quoted
// value is no duration.
std::optional<double> takeTimeout(QueryArgument& parsed)
{
    // After a quoted value, the rest must be empty or a single duration. label="Done" soon
    // therefore gives nullopt, which the caller reports.
    if (parsed.wasQuoted)
        return parsed.rest.empty() ? std::optional(defaultWaitTimeout) : parseDuration(parsed.rest);
    auto& value = parsed.query.value;
    const auto space = value.find_last_of(" \t");
    if (space == std::string::npos)
        return defaultWaitTimeout;
    // An unquoted last word that reads as a duration is always taken: id=spinner 5 waits 5 s for
    // "spinner", and text=Page 2 waits 2 s for "Page". Quoting the value keeps a trailing number
    // in it.
    const auto timeout = parseDuration(std::string_view(value).substr(space + 1));
    if (!timeout)
        return defaultWaitTimeout;
    value = std::string(trim(std::string_view(value).substr(0, space)));
    return timeout;
}

const char* timeoutAfterQueryUsage = "expected a timeout in seconds after the query";

// A wait's arguments when they are only a timeout: empty for the default.
std::optional<double> parseTimeout(std::string_view arguments)
{
    const auto text = trim(arguments);
    // A blank argument means the default. Any other text must be a non-negative number.
    return text.empty() ? std::optional(defaultWaitTimeout) : parseDuration(text);
}

// The first word of the arguments, or a "quoted" string, and what follows it.
std::optional<Value> parseWord(std::string_view text)
{
    // A quoted first word may contain blanks and escapes, and what follows its closing quote
    // becomes the rest.
    if (text.starts_with('"'))
        return parseValue(text);
    const auto space = text.find_first_of(" \t");
    if (space == std::string_view::npos)
        return Value { std::string(text), false, {} };
    // The rest is trimmed, so "key   3" gives the word "key" and the rest "3".
    return Value { std::string(text.substr(0, space)), false, trim(text.substr(space)) };
}

// A file name: the rest of the line, or a "quoted" one.
std::optional<std::string> parseFileName(std::string_view text)
{
    const auto value = parseValue(text);
    // An unquoted name takes the whole line, so names with blanks work without quotes. A quoted
    // name must be the only thing on the line.
    if (!value || value->text.empty() || !value->rest.empty())
        return std::nullopt;
    return value->text;
}

// The standard defaults' key and a JSON value after it.
std::optional<std::pair<std::string, json::Value>> parseDefault(std::string_view arguments)
{
    // The key and a value are both required: "volume" alone fails because its rest is empty.
    const auto key = parseWord(arguments);
    if (!key || key->text.empty() || key->rest.empty())
        return std::nullopt;
    // Fragments are allowed, so a bare true, 0.5 or "text" is accepted as well as objects and
    // arrays.
    auto value = json::parse(key->rest, json::Fragments::Allowed);
    if (!value)
        return std::nullopt;
    return std::pair { key->text, std::move(*value) };
}

const char* defaultUsage = "expected a key and a JSON value";

// The system services scripts set up and read answer from the headless backend.
HeadlessBackend* headlessBackend()
{
    auto& application = Application::shared();
    // Null when the app has no backend yet or its backend is of another kind. Every command that
    // uses it reports notHeadless in that case.
    return application.hasBackend() ? dynamic_cast<HeadlessBackend*>(&application.backend()) : nullptr;
}

const char* notHeadless = "the app does not run on the headless backend";

// Whether a file is a picture file as the desktop's chooser filters them: a regular file that
// starts as a JPEG, PNG or WebP does. Whether it decodes, and how large it is, the app finds out.
bool isPictureFile(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    // Only the first 12 bytes are read, enough for the RIFF header, whose bytes 8 to 11 must read
    // WEBP. A file shorter than that fails the read and counts as no picture.
    char start[12] {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(start, sizeof start))
        return false;
    const std::string_view bytes(start, sizeof start);
    return bytes.starts_with("\xFF\xD8\xFF") || bytes.starts_with("\x89PNG\r\n\x1A\n") || (bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP");
}

// Answers the open picker with a picture file or "cancel"; `camera` asks that it be the camera.
ScriptRunner::Result answerImagePicker(const std::string& arguments, bool camera)
{
    using Result = ScriptRunner::Result;
    const auto choice = parseValue(arguments);
    // The choice must be the only thing given. A quoted name lets a file literally named cancel be
    // chosen.
    if (!choice || choice->text.empty() || !choice->rest.empty())
        return Result::failure("expected a picture file or cancel");
    auto* backend = headlessBackend();
    if (!backend)
        return Result::failure(notHeadless);
    if (!backend->isImagePickerOpen())
        return Result::failure("no picker is open");
    // The picker's source is taken from the most recent request the backend recorded.
    if (camera && backend->imagePickerRequests().back() != ImagePickerSource::Camera)
        return Result::failure("the open picker is not the camera");
    // Only the bare word cancel cancels, and the picker is then answered with no file.
    if (choice->text == "cancel" && !choice->wasQuoted) {
        backend->answerImagePicker(std::nullopt);
        return Result::success();
    }
    if (!isPictureFile(choice->text))
        return Result::failure("cannot read a picture from " + choice->text);
    std::error_code error;
    // The app is given an absolute path when one can be formed, so the result does not depend on
    // the directory the app later resolves it in. If that fails, the text is passed as written.
    auto path = std::filesystem::absolute(choice->text, error);
    backend->answerImagePicker(error ? choice->text : path.string());
    return Result::success();
}

std::optional<ImpactFeedbackStyle> parseHapticStyle(std::string_view name)
{
    // The style names used by expect-haptic. Anything else makes that command fail with its usage
    // text.
    if (name == "light")
        return ImpactFeedbackStyle::Light;
    if (name == "medium")
        return ImpactFeedbackStyle::Medium;
    if (name == "heavy")
        return ImpactFeedbackStyle::Heavy;
    return std::nullopt;
}

// Pager and segment commands: a person swiping between pages, and the selected segment.
void registerPagerCommands(ScriptRunner& runner)
{
    using Result = ScriptRunner::Result;
    runner.registerCommand("swipe", [](ScriptRunner& runner, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string direction, manner, extra;
        // At most two words are used, and a third one is an error. For example, "left abandon" is
        // valid, but "left slowly" and "left abandon now" are not.
        stream >> direction >> manner >> extra;
        if ((direction != "left" && direction != "right") || (!manner.empty() && manner != "abandon") || !extra.empty())
            return Result::failure("expected left or right, optionally followed by abandon");
        auto& automation = runner.automation();
        auto window = automation.window();
        if (!window)
            return Result::failure("no window");
        // The layout is brought up to date first so that visibility and frames reflect what is on
        // screen.
        window->layoutIfNeeded();
        // The front-most pager on screen.
        std::shared_ptr<View> pager;
        // A depth-first walk in subview order. Each visible match replaces the previous one, so
        // the last one visited is the one taken as front-most.
        std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& view) {
            if (std::string_view(view->typeName()) == "PageViewControllerContentView" && automation.isVisible(*view))
                pager = view;
            for (const auto& subview : view->subviews())
                walk(subview);
        };
        walk(window);
        if (!pager)
            return Result::failure("no pager is on screen");
        const Rect area = *automation.visibleRect(*pager);
        // A completed swipe crosses most of the width quickly; an abandoned one moves a
        // fifth of it slowly and lets go.
        const bool abandon = manner == "abandon";
        // Example: for a pager 300 points wide, a completed left swipe runs from midX + 90 to midX
        // - 90. An abandoned one covers 60 points in 1.0 instead of 0.3.
        const double reach = area.width() * (abandon ? 0.2 : 0.6);
        const double sign = direction == "left" ? -1 : 1;
        const Point from { area.midX() - sign * reach / 2, area.midY() };
        const Point to { area.midX() + sign * reach / 2, area.midY() };
        auto result = automation.drag(from, to, abandon ? 1.0 : 0.3, 10);
        if (result)
            automation.advance(0.5);
        return result;
    });

    runner.registerCommand("expect-segment", [](ScriptRunner& runner, const std::string& arguments) {
        auto parsed = parseQueryArgument(arguments);
        // The index is the query's trailing word: id=tabs 2 looks for "tabs" and expects segment
        // 2. 2.5 fails the integer check.
        const auto index = parsed ? parseNumber(takeTrailingWord(*parsed)) : std::nullopt;
        if (!parsed || !index || *index != std::floor(*index))
            return Result::failure(std::string(queryUsage) + ", then a segment index");
        // The cast gives null when the matching view is not a segmented control, and this is
        // reported like no match.
        auto control = std::dynamic_pointer_cast<SegmentedControl>(runner.automation().find(parsed->query));
        if (!control)
            return Result::failure("no visible segmented control matches " + parsed->query.description());
        if (control->selectedSegmentIndex() == static_cast<int>(*index))
            return Result::success();
        return Result::failure("segment " + std::to_string(control->selectedSegmentIndex()) + " is selected");
    });
}

}

// Writes to the standard output and error streams.
ScriptRunner::ScriptRunner()
    : ScriptRunner(std::cout, std::cerr)
{
}

// The streams are kept by pointer and must outlive the runner. The built-in commands are
// registered here, so a later registerCommand with the same name replaces one of them.
ScriptRunner::ScriptRunner(std::ostream& output, std::ostream& errors, std::shared_ptr<Window> window)
    : m_automation(std::move(window))
    , m_output(&output)
    , m_errors(&errors)
{
    registerBuiltInCommands();
}

std::optional<double> ScriptRunner::parseTimeout(std::string_view arguments)
{
    // Exposes the file's timeout rule to handlers registered outside this file.
    return kit::parseTimeout(arguments);
}

bool ScriptRunner::waitInRealTime(const std::function<bool()>& predicate, double timeout)
{
    return kit::waitInRealTime(predicate, timeout);
}

void ScriptRunner::registerCommand(std::string name, CommandHandler handler)
{
    // Assigning replaces any earlier handler of the same name rather than adding a second one.
    m_commands[std::move(name)] = std::move(handler);
}

std::vector<std::string> ScriptRunner::commandNames() const
{
    std::vector<std::string> names;
    // The names come in the order in which the command table iterates.
    for (const auto& command : m_commands)
        names.push_back(command.first);
    return names;
}

std::optional<Automation::Query> ScriptRunner::parseQuery(std::string_view arguments)
{
    // Nothing may follow a quoted value. An unquoted value takes the whole rest, so text=Show
    // Preview matches "Show Preview".
    auto parsed = parseQueryArgument(trim(arguments));
    if (!parsed || !parsed->rest.empty())
        return std::nullopt;
    return parsed->query;
}

int ScriptRunner::runFile(const std::string& path)
{
    // The script is read whole, in binary mode. An unreadable file yields status 1 without running
    // any line.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *m_errors << path << ": cannot read the script" << std::endl;
        return 1;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return run(contents.str(), path);
}

int ScriptRunner::run(std::string_view script, std::string_view sourceName)
{
    auto& loop = RunLoop::main();
    std::shared_ptr<Clock> previousClock;
    // Installs a virtual clock that starts at the loop's current time, unless one is already in
    // place. The previous clock is restored when the run ends.
    if (!loop.virtualClock()) {
        previousClock = loop.clock();
        loop.setClock(std::make_shared<VirtualClock>(loop.now()));
    }
    // Reset for each run, so a quit from an earlier script does not stop this one.
    m_quitRequested = false;
    m_quitStatus = 0;
    int status = 0;
    // Lets the work queued before the script, such as the app's launch, settle before the first
    // line.
    loop.runUntilIdle();
    int lineNumber = 0;
    while (!script.empty() && !m_quitRequested) {
        // Blank and comment lines are counted too, so the reported numbers match the lines of the
        // file.
        ++lineNumber;
        const auto end = script.find('\n');
        const auto line = trim(script.substr(0, end));
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        Result result = Result::success();
        try {
            // A handler that throws fails its line like one that returns a failure, and the run
            // reports it and stops.
            result = runLine(line);
        } catch (const std::exception& error) {
            result = Result::failure(std::string("failed: ") + error.what());
        }
        if (!result) {
            *m_errors << sourceName << ":" << lineNumber << ": " << line << ": " << result.error() << std::endl;
            status = 1;
            break;
        }
        // Runs the loop until idle after every successful line, so the effects of a tap are in
        // place before the next line checks them.
        loop.runUntilIdle();
    }
    m_output->flush();
    if (previousClock)
        loop.setClock(previousClock);
    // A failure always gives 1. Otherwise, quit 3 gives 3, and a script that ends without quit
    // gives 0.
    return m_quitRequested && status == 0 ? m_quitStatus : status;
}

ScriptRunner::Result ScriptRunner::runLine(std::string_view line)
{
    // The command name runs up to the first blank and is matched exactly, including case. The
    // arguments are trimmed and empty when there are none.
    const auto space = line.find_first_of(" \t");
    const auto name = line.substr(0, space);
    const std::string arguments(space == std::string_view::npos ? std::string_view() : trim(line.substr(space)));
    const auto command = m_commands.find(name);
    if (command == m_commands.end())
        return Result::failure("unknown command \"" + std::string(name) + "\"");
    return command->second(*this, arguments);
}

void ScriptRunner::registerBuiltInCommands()
{
    // The groups register distinct names, so their order only matters if one of them reuses a
    // name, in which case the later group wins.
    registerInputCommands();
    registerSystemCommands();
    registerWebCommands();
    registerPagerCommands(*this);
    registerTableCommands();
}

void ScriptRunner::registerInputCommands()
{
    registerCommand("tap", [](ScriptRunner& runner, const std::string& arguments) {
        // The query must be the whole argument. See parseQuery for how a quoted value is handled.
        const auto query = parseQuery(arguments);
        if (!query)
            return Result::failure(queryUsage);
        return runner.automation().tap(*query);
    });

    registerCommand("double-tap", [](ScriptRunner& runner, const std::string& arguments) {
        const auto query = parseQuery(arguments);
        if (!query)
            return Result::failure(queryUsage);
        return runner.automation().doubleTap(*query);
    });

    registerCommand("tap-at", [](ScriptRunner& runner, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string x, y, extra;
        // Both coordinates must be plain numbers, and a third word fails the command.
        stream >> x >> y >> extra;
        const auto px = parseNumber(x), py = parseNumber(y);
        if (!px || !py || !extra.empty())
            return Result::failure("expected two numbers: x y");
        return runner.automation().tapAt({ *px, *py });
    });

    // Menus and drags (the crop frame, sliders): a menu item by its title, a drag between two
    // points of the window.
    registerCommand("menu-choose", [](ScriptRunner& runner, const std::string& arguments) {
        // The title may be quoted to keep blanks or quotes. Nothing may follow it.
        const auto title = parseValue(arguments);
        if (!title || title->text.empty() || !title->rest.empty())
            return Result::failure("expected the title of a menu item");
        return runner.automation().chooseMenuItem(title->text);
    });

    registerCommand("drag", [](ScriptRunner& runner, const std::string& arguments) {
        // FROM and TO are "X,Y" in window points.
        const auto parsePoint = [](std::string_view text) -> std::optional<Point> {
            // A point is written without blanks, such as 10,20. A blank after the comma would make
            // it two words.
            const auto comma = text.find(',');
            if (comma == std::string_view::npos)
                return std::nullopt;
            const auto x = parseNumber(trim(text.substr(0, comma)));
            const auto y = parseNumber(trim(text.substr(comma + 1)));
            if (!x || !y)
                return std::nullopt;
            return Point { *x, *y };
        };
        std::istringstream stream(arguments);
        std::string from, to, extra;
        stream >> from >> to >> extra;
        const auto start = parsePoint(from);
        const auto end = parsePoint(to);
        // A third word, or a point that does not parse, fails the whole command before any drag
        // starts.
        if (!start || !end || !extra.empty())
            return Result::failure("expected two points: X,Y X,Y");
        return runner.automation().drag(*start, *end);
    });

    registerCommand("type", [](ScriptRunner& runner, const std::string& arguments) {
        // The arguments arrive trimmed, so only a quoted text can start or end with blanks.
        const auto value = parseValue(arguments);
        if (!value || value->text.empty() || !value->rest.empty())
            return Result::failure("expected the text to type");
        return runner.automation().type(value->text);
    });

    registerCommand("key", [](ScriptRunner& runner, const std::string& arguments) {
        if (arguments == "return")
            return runner.automation().pressKey(Key::Return);
        if (arguments == "escape")
            return runner.automation().pressKey(Key::Escape);
        return Result::failure("expected return or escape");
    });

    // Moves time on through the automation without waiting in real time. Network replies therefore
    // have no chance to arrive here, unlike in wait-until.
    registerCommand("wait", [](ScriptRunner& runner, const std::string& arguments) {
        const auto seconds = parseDuration(arguments);
        if (!seconds)
            return Result::failure("expected a number of seconds");
        runner.automation().advance(*seconds);
        return Result::success();
    });

    registerCommand("wait-until", [](ScriptRunner& runner, const std::string& arguments) {
        auto parsed = parseQueryArgument(arguments);
        if (!parsed)
            return Result::failure(queryUsage);
        // See takeTimeout for how a trailing number is split from an unquoted value.
        const auto timeout = takeTimeout(*parsed);
        if (!timeout)
            return Result::failure(timeoutAfterQueryUsage);
        auto& automation = runner.automation();
        // Waits in real time so that replies from outside the process can make the view appear.
        if (waitInRealTime([&] { return automation.find(parsed->query) != nullptr; }, *timeout))
            return Result::success();
        std::ostringstream message;
        message << "no visible view with " << parsed->query.description() << " after " << *timeout << " s";
        return Result::failure(message.str());
    });

    registerCommand("wait-requests-done", [](ScriptRunner&, const std::string& arguments) {
        const auto timeout = parseTimeout(arguments);
        if (!timeout)
            return Result::failure("expected a timeout in seconds");
        auto& session = URLSession::shared();
        // Succeeds once the shared session reports no task under way. The failure message gives
        // the number still running.
        if (waitInRealTime([&] { return !session.tasksUnderWay(); }, *timeout))
            return Result::success();
        std::ostringstream message;
        message << session.tasksUnderWay() << " request(s) still under way after " << *timeout << " s";
        return Result::failure(message.str());
    });

    // The reverse of wait-until: for something on screen to go (a cropper closing once its
    // upload has answered).
    registerCommand("wait-until-no", [](ScriptRunner& runner, const std::string& arguments) {
        auto parsed = parseQueryArgument(arguments);
        if (!parsed)
            return Result::failure(queryUsage);
        const auto timeout = takeTimeout(*parsed);
        if (!timeout)
            return Result::failure(timeoutAfterQueryUsage);
        auto& automation = runner.automation();
        // Succeeds as soon as no visible view matches. A view that was never there passes
        // immediately.
        if (waitInRealTime([&] { return automation.find(parsed->query) == nullptr; }, *timeout))
            return Result::success();
        std::ostringstream message;
        message << "a visible view still has " << parsed->query.description() << " after " << *timeout << " s";
        return Result::failure(message.str());
    });

    registerCommand("expect", [](ScriptRunner& runner, const std::string& arguments) {
        const auto query = parseQuery(arguments);
        if (!query)
            return Result::failure(queryUsage);
        // Only views that Automation::find returns count, and the failure message calls them
        // visible.
        if (!runner.automation().find(*query))
            return Result::failure("no visible view with " + query->description());
        return Result::success();
    });

    registerCommand("expect-no", [](ScriptRunner& runner, const std::string& arguments) {
        const auto query = parseQuery(arguments);
        if (!query)
            return Result::failure(queryUsage);
        // The opposite check: any visible match fails the line.
        if (runner.automation().find(*query))
            return Result::failure("a visible view has " + query->description());
        return Result::success();
    });

    // Table rows and controls' state.
    registerCommand("swipe-delete", [](ScriptRunner& runner, const std::string& arguments) {
        const auto query = parseQuery(arguments);
        if (!query)
            return Result::failure(queryUsage);
        return runner.automation().swipeToDelete(*query);
    });
    // One handler body serves both commands. The captured flag says which state is expected.
    for (const bool enabled : { true, false }) {
        registerCommand(enabled ? "expect-enabled" : "expect-disabled", [enabled](ScriptRunner& runner, const std::string& arguments) {
            const auto query = parseQuery(arguments);
            if (!query)
                return Result::failure(queryUsage);
            auto view = runner.automation().find(*query);
            if (!view)
                return Result::failure("no visible view with " + query->description());
            // A matching view that is not a Control fails instead of being treated as enabled.
            const auto* control = dynamic_cast<const Control*>(view.get());
            if (!control)
                return Result::failure("the view with " + query->description() + " is not a control");
            if (control->isEnabled() != enabled)
                return Result::failure("the control with " + query->description() + (enabled ? " is disabled" : " is enabled"));
            return Result::success();
        });
    }

    registerCommand("dump", [](ScriptRunner& runner, const std::string& arguments) {
        if (!arguments.empty())
            return Result::failure("dump takes no arguments");
        if (!runner.automation().window())
            return Result::failure("there is no window");
        // Goes to the runner's output stream, which is flushed when the run ends.
        runner.output() << runner.automation().dumpText() << '\n';
        return Result::success();
    });

    registerCommand("screenshot", [](ScriptRunner& runner, const std::string& arguments) {
        const auto path = parseValue(arguments);
        if (!path || path->text.empty() || !path->rest.empty())
            return Result::failure("expected a file name");
        // An empty PNG means the automation had no window to render, and no file is created in
        // that case.
        const auto png = runner.automation().screenshotPNG();
        if (png.empty())
            return Result::failure("there is no window to picture");
        std::ofstream file(path->text, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        file.close();
        // Testing the stream after close catches both a failed open and a failed write.
        if (!file)
            return Result::failure("cannot write " + path->text);
        return Result::success();
    });

    registerCommand("open-url", [](ScriptRunner&, const std::string& arguments) {
        const auto url = URL::fromString(arguments);
        // The URL is parsed before the empty check, and either condition fails the command the
        // same way.
        if (arguments.empty() || !url)
            return Result::failure("expected a URL");
        if (Application::shared().connectedScenes().empty())
            return Result::failure("no scene is connected");
        Application::shared().deliverOpenURL(*url);
        return Result::success();
    });

    registerCommand("quick-action", [](ScriptRunner&, const std::string& arguments) {
        if (arguments.empty())
            return Result::failure("expected a quick action type");
        if (Application::shared().connectedScenes().empty())
            return Result::failure("no scene is connected");
        // Shared with the completion, which may run after this handler returns. It stays empty
        // until the app answers.
        auto handled = std::make_shared<std::optional<bool>>();
        Application::shared().deliverShortcutItem({ arguments, arguments }, [handled](bool result) { *handled = result; });
        // Gives the app a chance to answer before the result is read.
        RunLoop::main().runUntilIdle();
        // Only an explicit false fails. A quick action whose completion has not been called by now
        // counts as delivered.
        if (*handled == false)
            return Result::failure("the quick action \"" + arguments + "\" was not handled");
        return Result::success();
    });

    registerCommand("intent", [](ScriptRunner&, const std::string& arguments) {
        if (arguments.empty())
            return Result::failure("expected an intent name");
        // A false return from runIntent is reported as there being no intent of that name.
        if (!runIntent(arguments))
            return Result::failure("no intent is named \"" + arguments + "\"");
        return Result::success();
    });

    registerCommand("quit", [](ScriptRunner& runner, const std::string& arguments) {
        int status = 0;
        if (!arguments.empty()) {
            // The status must be a whole integer, and negative values pass the parse. No argument
            // gives 0.
            const auto [next, error] = std::from_chars(arguments.data(), arguments.data() + arguments.size(), status);
            if (error != std::errc() || next != arguments.data() + arguments.size())
                return Result::failure("expected an exit status");
        }
        // run checks this flag before reading another line, so no line after quit is run.
        runner.m_quitRequested = true;
        runner.m_quitStatus = status;
        return Result::success();
    });
}

void ScriptRunner::registerSystemCommands()
{
    registerCommand("set-default", [](ScriptRunner&, const std::string& arguments) {
        auto parsed = parseDefault(arguments);
        if (!parsed)
            return Result::failure(defaultUsage);
        // Stores the parsed JSON under the key in the standard defaults.
        UserDefaults::standard().setValue(std::move(parsed->second), parsed->first);
        return Result::success();
    });

    registerCommand("expect-default", [](ScriptRunner&, const std::string& arguments) {
        const auto parsed = parseDefault(arguments);
        if (!parsed)
            return Result::failure(defaultUsage);
        const auto& [key, expected] = *parsed;
        const auto actual = UserDefaults::standard().valueForKey(key);
        // An unset key compares as a default-constructed json::Value, while the message says "not
        // set".
        if (actual.value_or(json::Value()) == expected)
            return Result::success();
        return Result::failure("\"" + key + "\" is " + (actual ? actual->dump() : "not set") + ", expected " + expected.dump());
    });

    registerCommand("expect-opened-url", [](ScriptRunner&, const std::string& arguments) {
        if (arguments.empty())
            return Result::failure("expected the start of an address");
        const auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        const auto& opened = backend->openedURLs();
        for (const auto& url : opened) {
            if (url.starts_with(arguments))
                return Result::success();
        }
        std::string message = "no opened address starts with \"" + arguments + "\"";
        if (opened.empty())
            return Result::failure(message + " (none was opened)");
        message += " (opened:";
        for (const auto& url : opened)
            message += " " + url;
        return Result::failure(message + ")");
    });

    registerCommand("expect-share", [](ScriptRunner&, const std::string& arguments) {
        if (arguments.empty())
            return Result::failure("expected the shared address");
        const auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        std::string shown;
        // Every item of every share sheet shown so far is searched, and each must equal the
        // argument exactly.
        for (const auto& items : backend->sharedItems()) {
            for (const auto& item : items) {
                if (item == arguments)
                    return Result::success();
                shown += " " + item;
            }
        }
        if (shown.empty())
            return Result::failure("no share sheet was shown");
        return Result::failure("no share sheet shared \"" + arguments + "\" (shared:" + shown + ")");
    });

    registerCommand("expect-review-requests", [](ScriptRunner&, const std::string& arguments) {
        size_t expected = 0;
        const auto* end = arguments.data() + arguments.size();
        // Read as an unsigned count, so a minus sign or trailing text fails the parse.
        const auto [next, error] = std::from_chars(arguments.data(), end, expected);
        if (arguments.empty() || error != std::errc() || next != end)
            return Result::failure("expected a count");
        const auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        const auto requested = backend->storeReviewRequestCount();
        if (requested == expected)
            return Result::success();
        return Result::failure("expected " + arguments + " store review requests, " + std::to_string(requested) + " made");
    });

    registerCommand("pasteboard", [](ScriptRunner&, const std::string& arguments) {
        const auto kind = parseWord(arguments);
        // With no word at all, the empty kind falls through to the last branch and fails. That
        // also keeps kind from being read when it is empty.
        const std::string what = kind ? kind->text : std::string();
        // Clearing leaves the contents empty.
        PasteboardContents contents;
        if (what == "url") {
            const std::string address(kind->rest);
            // The address must parse as a URL. It is offered both as a URL and as plain text.
            if (address.empty() || !URL::fromString(address))
                return Result::failure("expected an address after url");
            // As a copied link is offered: the address, and its text for readers of text.
            contents.urls = { address };
            contents.string = address;
        } else if (what == "text") {
            // As a program that copies text offers it: the text alone, blanks kept when quoted.
            const auto text = parseValue(kind->rest);
            if (!text || text->text.empty() || !text->rest.empty())
                return Result::failure("expected a text after text");
            contents.string = text->text;
        } else if (what == "image") {
            // The file name may take the rest of the line, or be quoted.
            const auto path = parseFileName(kind->rest);
            if (!path)
                return Result::failure("expected a picture file after image");
            // Held to what the window's clipboard reader takes from another program.
            contents.image = PictureReader::imageAtPath(*path);
            if (!contents.image)
                return Result::failure("cannot read a picture from " + *path);
        } else if (what == "files") {
            // As a file manager copies files: their file:// addresses as a URI list, no text.
            for (auto rest = kind->rest; !rest.empty();) {
                const auto name = parseWord(rest);
                if (!name || name->text.empty())
                    return Result::failure("expected file names after files");
                std::error_code error;
                const auto path = std::filesystem::absolute(name->text, error);
                contents.urls.push_back(URL::fileURL(error ? name->text : path.lexically_normal().string()).absoluteString());
                rest = name->rest;
            }
            if (contents.urls.empty())
                return Result::failure("expected file names after files");
        } else if (what != "clear" || !kind->rest.empty()) {
            return Result::failure("expected url <address>, text <text>, image <file>, files <file>... or clear");
        }
        auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        backend->setPasteboard(std::move(contents));
        return Result::success();
    });

    registerCommand("camera-access", [](ScriptRunner&, const std::string& arguments) {
        // The name must be one of those listed in the failure message, as
        // authorizationStatusFromName reads them.
        const auto status = authorizationStatusFromName(arguments);
        if (!status)
            return Result::failure("expected notDetermined, restricted, denied or authorized");
        auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        backend->setCameraAuthorizationStatus(*status);
        return Result::success();
    });

    registerCommand("camera-answer", [](ScriptRunner&, const std::string& arguments) {
        if (arguments != "granted" && arguments != "denied" && arguments != "refused")
            return Result::failure("expected granted or denied");
        auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        // Only granted grants access. denied and refused both answer with a refusal.
        backend->answerCameraAccess(arguments == "granted");
        return Result::success();
    });

    registerCommand("pick", [](ScriptRunner&, const std::string& arguments) {
        // The same steps as capture, but the open picker may have any source.
        return answerImagePicker(arguments, false);
    });

    registerCommand("capture", [](ScriptRunner&, const std::string& arguments) {
        return answerImagePicker(arguments, true);
    });

    registerCommand("expect-haptic", [](ScriptRunner&, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string name, countText, extra;
        stream >> name >> countText >> extra;
        const auto style = parseHapticStyle(name);
        size_t expected = 0;
        const auto* countEnd = countText.data() + countText.size();
        // Both a style and an unsigned count are required, and a third word fails. For example,
        // "light 2" expects two light haptics.
        const auto [next, error] = std::from_chars(countText.data(), countEnd, expected);
        if (!style || countText.empty() || error != std::errc() || next != countEnd || !extra.empty())
            return Result::failure("expected light, medium or heavy and a count");
        const auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        // Compares with the number of haptics of that style that the backend has recorded.
        const auto played = backend->hapticCount(*style);
        if (played == expected)
            return Result::success();
        return Result::failure("expected " + countText + " " + name + " haptics, " + std::to_string(played) + " played");
    });
}

// The front-most visible web view of the window, or null.
std::shared_ptr<WebView> ScriptRunner::frontWebView()
{
    auto window = m_automation.window();
    if (!window)
        return nullptr;
    std::shared_ptr<WebView> found;
    // Depth-first in subview order. The last visible web view visited wins, as in the pager walk.
    std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& view) {
        if (auto webView = std::dynamic_pointer_cast<WebView>(view); webView && m_automation.isVisible(*webView))
            found = webView;
        for (const auto& subview : view->subviews())
            walk(subview);
    };
    walk(window);
    return found;
}

// What a page would do, in the front-most web view (the headless engine has no HTML).
ScriptRunner::Result ScriptRunner::withFrontEngine(const std::function<Result(WebView&, HeadlessWebEngine&)>& action)
{
    auto webView = frontWebView();
    if (!webView)
        return Result::failure("no visible web view");
    // A web view whose engine is not the headless one cannot be driven by these commands and fails
    // here.
    auto* engine = dynamic_cast<HeadlessWebEngine*>(&webView->engine());
    if (!engine)
        return Result::failure("the web view does not run the headless engine");
    return action(*webView, *engine);
}

void ScriptRunner::registerWebCommands()
{
    // "web-follow" is the short name; "script" says outright that no person tapped.
    auto followLink = [](ScriptRunner& runner, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string address, word;
        stream >> address;
        // The first word is the address. If it is not a URL, nothing after it is read.
        const auto url = URL::fromString(address);
        // A tapped link has a user gesture; a script's navigation has none. Either may ask
        // for a new window.
        bool userGesture = false;
        bool newWindow = false;
        bool understood = url.has_value();
        bool byScript = false;
        while (understood && stream >> word) {
            // gesture and script exclude each other and may each appear once, as may new-window.
            // Any repeat or unknown word fails. script only marks that no gesture was made.
            if (word == "gesture" && !userGesture && !byScript)
                userGesture = true;
            else if (word == "script" && !userGesture && !byScript)
                byScript = true;
            else if (word == "new-window" && !newWindow)
                newWindow = true;
            else
                understood = false;
        }
        if (!understood)
            return Result::failure("expected an address, then optionally gesture or script, and new-window");
        return runner.withFrontEngine([&](WebView&, HeadlessWebEngine& engine) {
            engine.followLink(*url, userGesture, newWindow ? HeadlessWebEngine::LinkTarget::NewWindow : HeadlessWebEngine::LinkTarget::SameFrame);
            return Result::success();
        });
    };
    // The same handler is registered under both names.
    registerCommand("web-follow-link", followLink);
    registerCommand("web-follow", followLink);

    registerCommand("web-progress", [](ScriptRunner& runner, const std::string& arguments) {
        const auto value = parseNumber(arguments);
        // Both ends are included, so 0 and 1 are accepted.
        if (!value || *value < 0 || *value > 1)
            return Result::failure("expected a progress from 0 to 1");
        return runner.withFrontEngine([&](WebView&, HeadlessWebEngine& engine) {
            engine.reportProgress(*value);
            return Result::success();
        });
    });

    registerCommand("web-open-subframe", [](ScriptRunner& runner, const std::string& arguments) {
        // The whole argument must parse as a URL.
        const auto url = URL::fromString(arguments);
        if (!url)
            return Result::failure("expected an address");
        return runner.withFrontEngine([&](WebView&, HeadlessWebEngine& engine) {
            engine.openSubframe(*url);
            return Result::success();
        });
    });

    registerCommand("web-wait-loaded", [](ScriptRunner& runner, const std::string& arguments) {
        const auto timeout = parseTimeout(arguments);
        if (!timeout)
            return Result::failure("expected a timeout in seconds");
        auto webView = runner.frontWebView();
        if (!webView)
            return Result::failure("no visible web view");
        // Waits in real time, so the engine's replies can end the load.
        if (waitInRealTime([&] { return !webView->isLoading(); }, *timeout))
            return Result::success();
        std::ostringstream message;
        message << "the web view is still loading after " << *timeout << " s";
        return Result::failure(message.str());
    });

    registerCommand("web-expect-url", [](ScriptRunner& runner, const std::string& arguments) {
        auto webView = runner.frontWebView();
        if (!webView)
            return Result::failure("no visible web view");
        const auto url = webView->url();
        // Compared with the argument as exact text. A view with no address matches only the words
        // "no address".
        const std::string actual = url ? url->absoluteString() : "no address";
        if (actual != arguments)
            return Result::failure("the web view shows " + actual);
        return Result::success();
    });

    registerCommand("web-expect-title", [](ScriptRunner& runner, const std::string& arguments) {
        // A title may be the whole rest of the line or quoted. An empty title fails the parse.
        const auto expected = parseFileName(arguments);
        if (!expected)
            return Result::failure("expected a title");
        auto webView = runner.frontWebView();
        if (!webView)
            return Result::failure("no visible web view");
        if (webView->title() != *expected)
            return Result::failure("the web view's title is \"" + webView->title() + "\"");
        return Result::success();
    });

    registerAuthenticationCommands();
}

// Servers that ask for credentials, and what the app answered.
void ScriptRunner::registerAuthenticationCommands()
{
    registerCommand("web-challenge", [](ScriptRunner& runner, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string where, methodName, extra;
        stream >> where >> methodName >> extra;
        const auto method = parseAuthenticationMethod(methodName);
        // Takes a host, optionally with a scheme and port, and then one method name. A third word
        // fails the command.
        if (where.empty() || !method || !extra.empty())
            return Result::failure("expected a host (optionally with scheme and port) and basic, digest, default, ntlm, negotiate, server-trust or client-certificate");
        return runner.withFrontEngine([&](WebView& webView, HeadlessWebEngine& engine) {
            URLProtectionSpace space;
            space.authenticationMethod = *method;
            const auto current = webView.url();
            // Without a scheme in the argument, the protection space uses the current page's
            // scheme, or https if there is none.
            space.protocol = current && current->scheme() ? *current->scheme() : "https";
            std::string hostAndPort = where;
            if (const auto separator = where.find("://"); separator != std::string::npos) {
                space.protocol = where.substr(0, separator);
                hostAndPort = where.substr(separator + 3);
            }
            // The host and port are split out by parsing them as the start of a URL.
            const auto parsed = URL::fromString(space.protocol + "://" + hostAndPort + "/");
            if (!parsed || !parsed->host() || parsed->host()->empty())
                return Result::failure("\"" + where + "\" is not a host");
            space.host = *parsed->host();
            // Without a port, http gets 80 and every other scheme 443. So host:8080 on an http
            // page gives http and 8080, while a bare host over https gives 443.
            space.port = parsed->port().value_or(space.protocol == "http" ? 80 : 443);
            engine.receiveChallenge(std::move(space));
            return Result::success();
        });
    });

    registerCommand("web-expect-challenge", [](ScriptRunner& runner, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string expected, user, extra;
        stream >> expected >> user >> extra;
        // A user name may only follow use-credential. Any other answer with a second word fails
        // before the engine is consulted.
        if (expected.empty() || !extra.empty() || (!user.empty() && expected != "use-credential"))
            return Result::failure("expected pending, use-credential [USER], default, cancel or reject");
        return runner.withFrontEngine([&](WebView&, HeadlessWebEngine& engine) {
            const auto& answers = engine.challengeAnswers();
            if (answers.empty())
                return Result::failure("no challenge was made");
            // Only the most recent challenge is checked. An answer the app has not yet given reads
            // as "pending".
            const auto& answer = answers.back();
            const std::string actual = answer.disposition ? authenticationAnswerName(*answer.disposition) : "pending";
            if (actual != expected)
                return Result::failure("the challenge was answered " + actual);
            // The password is never shown; only the user name is compared.
            if (!user.empty() && (!answer.credential || answer.credential->user != user))
                return Result::failure("the credential names " + (answer.credential ? "\"" + answer.credential->user + "\"" : std::string("nobody")));
            return Result::success();
        });
    });

    registerCommand("url-handler", [](ScriptRunner&, const std::string& arguments) {
        std::istringstream stream(arguments);
        std::string verb, scheme, extra;
        stream >> verb >> scheme >> extra;
        // Takes add or remove and one scheme, with nothing after it.
        if ((verb != "add" && verb != "remove") || scheme.empty() || !extra.empty())
            return Result::failure("expected add or remove and a scheme");
        auto* backend = headlessBackend();
        if (!backend)
            return Result::failure(notHeadless);
        if (verb == "add")
            backend->addHandledScheme(scheme);
        else
            backend->removeHandledScheme(scheme);
        return Result::success();
    });
}

// MARK: Table rows: their switches and accessories, and the schemes the system can open.

namespace {

// The table cell a visible view matching the query stands in, or null. A cell whose title
// matches wins over one that only shows the text elsewhere (a detail text).
std::shared_ptr<TableViewCell> rowCell(ScriptRunner& runner, const Automation::Query& query)
{
    std::shared_ptr<TableViewCell> first;
    for (const auto& match : runner.automation().findAll(query)) {
        // Climbs from each matching view to its nearest enclosing cell. The break means only that
        // nearest cell is considered.
        for (auto view = match; view; view = view->superview()) {
            auto cell = std::dynamic_pointer_cast<TableViewCell>(view);
            if (!cell)
                continue;
            // Returned at once when the match is the cell's own text label. Otherwise the first
            // cell found is kept as a fallback.
            if (cell->existingTextLabel() && cell->existingTextLabel().get() == match.get())
                return cell;
            if (!first)
                first = cell;
            break;
        }
    }
    return first;
}

// The first switch inside the view, looking deeper only where none stands higher.
std::shared_ptr<Switch> switchIn(const std::shared_ptr<View>& view)
{
    // The view itself is checked before its subviews, and subviews are searched in order,
    // depth-first.
    if (auto control = std::dynamic_pointer_cast<Switch>(view))
        return control;
    for (const auto& subview : view->subviews()) {
        if (auto control = switchIn(subview))
            return control;
    }
    return nullptr;
}

std::optional<bool> parseOnOff(std::string_view text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

const char* accessoryName(TableViewCell::AccessoryType type)
{
    // These names are what expect-accessory compares with a script's word.
    switch (type) {
    case TableViewCell::AccessoryType::Checkmark:
        return "checkmark";
    case TableViewCell::AccessoryType::DisclosureIndicator:
        return "disclosure";
    case TableViewCell::AccessoryType::DetailDisclosureButton:
        return "detail-disclosure";
    case TableViewCell::AccessoryType::DetailButton:
        return "detail";
    case TableViewCell::AccessoryType::None:
        return "none";
    }
    return "none";
}

// The row's switch: its cell found from a view in it (`text=Show Preview`), then the switch in
// that cell.
std::pair<std::shared_ptr<Switch>, ScriptRunner::Result> rowSwitch(ScriptRunner& runner, const Automation::Query& query)
{
    // The query may match any view in the row, such as its title or detail text. rowCell prefers
    // the row whose title matches.
    auto cell = rowCell(runner, query);
    if (!cell)
        return { nullptr, ScriptRunner::Result::failure("no visible table row has " + query.description()) };
    auto control = switchIn(cell);
    if (!control)
        return { nullptr, ScriptRunner::Result::failure("the row with " + query.description() + " has no switch") };
    // The Result matters only when the switch is null, and it then holds the reason.
    return { control, ScriptRunner::Result::success() };
}

}

void ScriptRunner::registerTableCommands()
{
    registerCommand("toggle-switch", [](ScriptRunner& runner, const std::string& arguments) {
        const auto query = parseQuery(arguments);
        if (!query)
            return Result::failure(queryUsage);
        auto [control, result] = rowSwitch(runner, *query);
        if (!control)
            return result;
        // Taps the switch itself rather than the matched text, so tapping the row's title alone
        // does not decide the outcome.
        return runner.automation().tap(*control);
    });

    registerCommand("expect-switch", [](ScriptRunner& runner, const std::string& arguments) {
        auto parsed = parseQueryArgument(arguments);
        // The last word is the expected state: text=Show Preview on looks for "Show Preview" and
        // expects on.
        const auto expected = parsed ? parseOnOff(takeTrailingWord(*parsed)) : std::nullopt;
        if (!parsed || !expected)
            return Result::failure("expected a query and on or off");
        auto [control, result] = rowSwitch(runner, parsed->query);
        if (!control)
            return result;
        if (control->isOn() != *expected)
            return Result::failure(std::string("the switch is ") + (control->isOn() ? "on" : "off"));
        return Result::success();
    });

    registerCommand("expect-accessory", [](ScriptRunner& runner, const std::string& arguments) {
        auto parsed = parseQueryArgument(arguments);
        // The expected accessory is the query's trailing word. For example, text=Wi-Fi checkmark
        // expects a checkmark.
        const std::string expected = parsed ? takeTrailingWord(*parsed) : std::string();
        if (!parsed || expected.empty())
            return Result::failure("expected a query and checkmark, disclosure, none or view");
        auto cell = rowCell(runner, parsed->query);
        if (!cell)
            return Result::failure("no visible table row has " + parsed->query.description());
        // A custom accessory view reads as "view", whatever the accessory type is set to.
        const std::string actual = cell->accessoryView() ? "view" : accessoryName(cell->accessoryType());
        if (actual != expected)
            return Result::failure("the row's accessory is " + actual);
        return Result::success();
    });
}

}
