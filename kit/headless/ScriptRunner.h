#pragma once

#include "kit/headless/Automation.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

class HeadlessWebEngine;
class WebView;

// Runs a line-based script against the app in the headless backend (`vexo --headless
// --script FILE`): one command per line, each acting as a person or the system would or
// checking what the app did. The first failing line ends the run with its line number.
// docs/scripting.md lists every command and how a script runs.
//
// The run uses the main loop's virtual clock, installing one (at the current time) when the
// loop has a real clock and restoring that afterwards. After every command the loop runs
// until nothing more is due, so hops to the main queue have happened before the next line.
class ScriptRunner {
public:
    using Result = Automation::Result;
    // Gets the text after the command name, trimmed.
    using CommandHandler = std::function<Result(ScriptRunner& runner, const std::string& arguments)>;

    // Output (dump) and errors go to standard output and standard error unless given. The
    // window is the first connected scene's unless given.
    ScriptRunner();
    ScriptRunner(std::ostream& output, std::ostream& errors, std::shared_ptr<Window> window = nullptr);

    // Adds a command, or replaces one of the same name (built-in ones too).
    void registerCommand(std::string name, CommandHandler handler);
    // The names of the commands a script can use, in order.
    std::vector<std::string> commandNames() const;

    // Returns the exit status: 0 when every line ran (or `quit` with its status), 1 on failure.
    int runFile(const std::string& path);
    int run(std::string_view script, std::string_view sourceName = "script");

    Automation& automation() { return m_automation; }
    std::ostream& output() { return *m_output; }

    // Parses a query argument (`id=...`, `label=...`, `text=...`) for commands of the app.
    static std::optional<Automation::Query> parseQuery(std::string_view arguments);
    // For commands of the app that wait: a timeout argument (empty for the default of 10
    // seconds), and the wait itself, in real time with the virtual clock following, as
    // `wait-until` waits.
    static std::optional<double> parseTimeout(std::string_view arguments);
    static bool waitInRealTime(const std::function<bool()>& predicate, double timeout);

private:
    void registerBuiltInCommands();
    void registerInputCommands();
    void registerSystemCommands();
    void registerWebCommands();
    void registerTableCommands();
    void registerAuthenticationCommands();
    std::shared_ptr<WebView> frontWebView();
    Result withFrontEngine(const std::function<Result(WebView&, HeadlessWebEngine&)>& action);
    Result runLine(std::string_view line);

    std::map<std::string, CommandHandler, std::less<>> m_commands;
    Automation m_automation;
    std::ostream* m_output { nullptr };
    std::ostream* m_errors { nullptr };
    bool m_quitRequested { false };
    int m_quitStatus { 0 };
};

}
