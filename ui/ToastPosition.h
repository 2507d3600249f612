#pragma once

namespace vexo {

// Where a toast sits on its host view.
enum class ToastPosition { top, center, bottom };

}
