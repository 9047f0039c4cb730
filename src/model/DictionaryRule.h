#pragma once

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/LibraryScope.h"

namespace tolvane {

// A heard word and the text to put in its place. Its JSON form is also what a cloud cleanup
// request carries for each dictionary entry.
struct DictionaryRule {
    Uuid id;
    std::string trigger;
    std::string replacement;
    LibraryScope scope = LibraryScope::personal;
    std::int64_t revision = 0;
    Date updatedAt;

    bool operator==(const DictionaryRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(DictionaryRule, (), (id, trigger, replacement, scope, revision, updatedAt))

} // namespace tolvane
