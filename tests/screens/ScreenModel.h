#pragma once

#include "app/AppModelFixture.h"

namespace tolvane::screens {

// The tests' application model over fakes, used outside a test: a photograph needs a model in
// a known state, not a verdict.
class ScreenModel final : public testing::AppModelFixture {
public:
    void TestBody() override {}
};

} // namespace tolvane::screens
