#pragma once

#include <boost/describe/enum.hpp>

namespace tolvane {

// What became of an applied mutation on this machine.
enum class LibraryAcknowledgementOutcome {
    applied,            // the service's row is now the local state
    localChangePending, // the item changed while the mutation was in flight, or is gone
};
BOOST_DESCRIBE_ENUM(LibraryAcknowledgementOutcome, applied, localChangePending)

} // namespace tolvane
