#include "kit/ui/ImpactFeedbackGenerator.h"

#include "kit/ui/Application.h"

#include <algorithm>

namespace kit {

namespace {

std::vector<ImpactFeedbackGenerator::Style>& impacts()
{
    static std::vector<ImpactFeedbackGenerator::Style> recorded;
    return recorded;
}

}

void ImpactFeedbackGenerator::impactOccurred()
{
    impacts().push_back(m_style);
    auto& application = Application::shared();
    if (application.hasBackend())
        application.backend().impactOccurred(static_cast<int>(m_style));
}

const std::vector<ImpactFeedbackGenerator::Style>& ImpactFeedbackGenerator::recordedImpacts()
{
    return impacts();
}

size_t ImpactFeedbackGenerator::count(Style style)
{
    return static_cast<size_t>(std::count(impacts().begin(), impacts().end(), style));
}

void ImpactFeedbackGenerator::resetRecordedImpacts()
{
    impacts().clear();
}

}
