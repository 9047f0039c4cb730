#pragma once

#include <boost/describe/enum.hpp>

namespace tolvane {

// The coarse kind of writing: the user's style preference, a request's style and a
// writing profile's category.
enum class WritingStyle { personal, work, email, other };
BOOST_DESCRIBE_ENUM(WritingStyle, personal, work, email, other)

// Whether a profile keeps the speaker's words (`faithful`) or may shape them into a
// piece of writing (`authored`); it picks the default craft playbook.
enum class WritingProfileMode { faithful, authored };
BOOST_DESCRIBE_ENUM(WritingProfileMode, faithful, authored)

} // namespace tolvane
