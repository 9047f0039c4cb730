#pragma once

#include <boost/describe/enum.hpp>

#include "base/Error.h"

namespace tolvane {

// A recovered dictation or a failed attempt's cost that arrives after its recording left
// the waiting state: the recovery row is gone, belongs to another session, or has expired.
class RecoveryCommitError : public Error {
public:
    enum class Case { noLongerPending };
    BOOST_DESCRIBE_NESTED_ENUM(Case, noLongerPending)

    explicit RecoveryCommitError(Case kind)
        : Error("This recording is no longer waiting for recovery."), kind_(kind) {}

    static RecoveryCommitError noLongerPending() { return RecoveryCommitError(Case::noLongerPending); }

    Case kind() const { return kind_; }

private:
    Case kind_;
};

} // namespace tolvane
