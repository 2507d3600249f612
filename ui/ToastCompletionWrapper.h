#pragma once

#include <functional>

namespace vexo {

// Carries a toast's completion with the toast until the toast is removed. Made for every
// toast handed over for showing, also when there is no completion.
class ToastCompletionWrapper final {
public:
    explicit ToastCompletionWrapper(std::function<void(bool didTap)> completion)
        : completion(std::move(completion))
    {
    }

    std::function<void(bool didTap)> completion {};
};

}
