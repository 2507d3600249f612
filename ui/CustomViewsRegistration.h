#pragma once

namespace vexo {

// Makes the custom table, button and cells known by name to the storyboard.
void registerCustomViews();

}
