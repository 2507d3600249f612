#pragma once

namespace vexo {

// Why a toast could not be built. The toast entries drop it; it never reaches their callers.
enum class ToastError { missingParameters };

}
