#pragma once

namespace vexo {

// Makes the app's classes known by name to the storyboard and the scene manifest.
void registerClasses();

}
