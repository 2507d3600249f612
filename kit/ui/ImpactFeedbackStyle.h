#pragma once

namespace kit {

// How strong a haptic tap is. The numbers are the platform's own order (light first).
enum class ImpactFeedbackStyle { Light = 1, Medium = 2, Heavy = 3 };

}
