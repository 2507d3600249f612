#pragma once

namespace kit {
class ScriptRunner;
}

namespace vexo {

// Adds the app's own commands to those of the kit for `vexo --headless --script`
// (docs/scripting.md lists them all).
void registerAppScriptCommands(kit::ScriptRunner& runner);

}
