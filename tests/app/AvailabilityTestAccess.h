#pragma once

#include <utility>

#include "app/AppModel.h"

namespace tolvane {

// The account state belongs to the sign-in code; the availability and selection tests set it
// directly, so each account state can be checked without a sign-in round trip.
struct AvailabilityTestAccess {
    static void setAccountState(AppModel& model, CustomerAccountState state) {
        model.assign(AppModel::Field::accountState, model.accountState_, std::move(state));
    }
};

} // namespace tolvane
