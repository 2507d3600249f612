#pragma once

namespace kit {

// The keys the kit acts on by itself: Return confirms (a text field's primary action, an
// alert's preferred action), Escape backs out (an alert's cancel action, a popover).
enum class Key { Return, Escape };

}
