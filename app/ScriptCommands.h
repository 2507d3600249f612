#pragma once

namespace kit {
class ScriptRunner;
}

namespace vexo {

// The app's own commands for `vexo --headless --script`:
//   toast <message>   a toast over the screen on top, with the shared toast settings
void registerAppScriptCommands(kit::ScriptRunner& runner);

}
