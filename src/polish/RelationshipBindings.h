#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <unicode/unistr.h>

#include "polish/RelationshipKind.h"
#include "polish/ValidatorTokens.h"

namespace tolvane::validator {

// One relationship marker with the content words on its two sides, ordered so that `source`
// is the cause, condition or earlier event and `target` what follows from it. Contrasts and
// simultaneity have no direction and are marked symmetric.
struct RelationshipBinding {
    RelationshipKind kind = RelationshipKind::causal;
    std::set<std::string> source;
    std::set<std::string> target;
    bool isSymmetric = false;

    bool operator==(const RelationshipBinding&) const = default;
};
BOOST_DESCRIBE_STRUCT(RelationshipBinding, (), (kind, source, target, isSymmetric))

// One binding per marker match of the twelve relationship rows that has content words on both sides, in match
// order.
std::vector<RelationshipBinding> relationshipBindings(const icu::UnicodeString& text);
std::optional<RelationshipBinding> relationshipBinding(const MarkerMatch& marker,
                                                       const icu::UnicodeString& text);

// How many bindings of each kind a text has, and the binding itself where it is the only one of
// its kind (the reversal check compares no other), in time linear in the text.
struct KindBindings {
    int count = 0;
    std::optional<RelationshipBinding> only;
};
std::map<RelationshipKind, KindBindings> bindingsOfEachKind(const icu::UnicodeString& text);

} // namespace tolvane::validator
