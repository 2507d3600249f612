#pragma once

#include "kit/headless/Automation.h"

#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>

namespace kit {

// Runs a line-based script against the app in the headless backend (`vexo --headless
// --script FILE`). One command per line; blank lines and lines starting with `#` are skipped.
// The first failing line ends the run: its message, with the line number, goes to the error
// stream and the run returns 1.
//
//   tap id=<identifier> | tap label=<label> | tap text=<text>
//   tap-at <x> <y>
//   type <text>                      into the text field that is first responder
//   wait <seconds>                   moves the virtual clock
//   wait-until <query> [timeout]     real time, default 10 s; virtual time follows real time
//   expect <query> | expect-no <query>
//   dump                             the visible views as JSON on the output stream
//   screenshot <file.png>
//   open-url <url>                   a link delivered to the first scene
//   quick-action <type>              a home-screen quick action delivered to the first scene
//   quit [status]
//
// A query is `id=`, `label=` or `text=` followed by the value: the rest of the line, or a
// "quoted" string (with \" and \\) when more follows, as with wait-until's timeout after a
// text that ends in a number. `type` takes its text the same way.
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

    // Returns the exit status: 0 when every line ran (or `quit` with its status), 1 on failure.
    int runFile(const std::string& path);
    int run(std::string_view script, std::string_view sourceName = "script");

    Automation& automation() { return m_automation; }
    std::ostream& output() { return *m_output; }

    // Parses a query argument (`id=...`, `label=...`, `text=...`) for commands of the app.
    static std::optional<Automation::Query> parseQuery(std::string_view arguments);

private:
    void registerBuiltInCommands();
    void registerInputCommands();
    void registerSystemCommands();
    Result runLine(std::string_view line);

    std::map<std::string, CommandHandler, std::less<>> m_commands;
    Automation m_automation;
    std::ostream* m_output { nullptr };
    std::ostream* m_errors { nullptr };
    bool m_quitRequested { false };
    int m_quitStatus { 0 };
};

}
