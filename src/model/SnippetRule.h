#pragma once

#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "base/Clock.h"
#include "base/Uuid.h"
#include "model/LibraryScope.h"

namespace tolvane {

// A spoken trigger and the text it expands to.
struct SnippetRule {
    Uuid id;
    std::string trigger;
    std::string content;
    LibraryScope scope = LibraryScope::personal;
    std::int64_t revision = 0;
    Date updatedAt;

    bool operator==(const SnippetRule&) const = default;
};
BOOST_DESCRIBE_STRUCT(SnippetRule, (), (id, trigger, content, scope, revision, updatedAt))

} // namespace tolvane
