#pragma once

namespace vexo::test {

// Keeps the GL driver modules (Mesa's DRI driver and the libdrm libraries it needs) loaded
// until the process exits. GTK and EGL unload them when their display goes away, and memory
// they keep for the life of the process would then be reported at exit with frames in no
// module, where no suppression can name them. Call once before GTK starts, and again once a
// window has drawn, so drivers found only then are kept as well.
void keepGraphicsDriversLoaded();

}
