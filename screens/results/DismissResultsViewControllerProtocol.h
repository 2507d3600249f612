#pragma once

namespace vexo {

// Lets a result page ask the results pager that holds it to dismiss itself.
class DismissResultsViewControllerProtocol {
public:
    virtual ~DismissResultsViewControllerProtocol() = default;
    virtual void dismissResultsViewController() = 0;
};

}
