#pragma once

#include <boost/describe/enum.hpp>

namespace tolvane {

// Whose entry a dictionary entry, snippet or writing profile is. Whether the user may edit it
// is decided by its sync record, not by the scope alone.
enum class LibraryScope { personal, shared };
BOOST_DESCRIBE_ENUM(LibraryScope, personal, shared)

} // namespace tolvane
