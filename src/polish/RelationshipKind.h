#pragma once

#include <boost/describe/enum.hpp>

namespace tolvane::validator {

// The logical glue between two clauses that an edit must keep. The validator visits the kinds
// by their names in ascending order when it compares counts, not in this declaration order.
enum class RelationshipKind { causal, conditional, onlyIf, unless, contrast, temporalOrder, simultaneous };
BOOST_DESCRIBE_ENUM(RelationshipKind, causal, conditional, onlyIf, unless, contrast, temporalOrder,
                    simultaneous)

} // namespace tolvane::validator
