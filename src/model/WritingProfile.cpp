/*
 * Compares, hashes and bounds writing profiles, and works out which starter template one stands
 * for. Equality and hash walk the same list of described members with matching rules for text,
 * which keeps them in agreement. Sanitising first limits each text by itself, then measures the
 * encoded payload and shortens the longest text until it fits or nothing is left to cut. Template
 * lookup goes by identity first and falls back on content.
 */
#include "model/WritingProfile.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/Text.h"
#include "model/LibraryProfilePayload.h"

namespace tolvane {

namespace {

// Serves both as the mark of a failed measurement and as the ceiling for saturatingAdd.
constexpr std::size_t unmeasurable = std::numeric_limits<std::size_t>::max();
constexpr int maximumBoundingPasses = 64;
// Bytes removed beyond the measured excess, so that a pass aims below the limit and not exactly at
// it.
constexpr std::size_t cutSlack = 256;

template <class T> bool fieldsEqual(const T& a, const T& b) {
    if constexpr (std::is_same_v<T, std::string>) {
        return text::canonicallyEqual(a, b);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
    } else {
        return a == b;
    }
}

template <class T> void appendField(std::size_t& seed, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        hashCombine(seed, text::canonicalHash(value));
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        // Absent and present but empty are unequal in fieldsEqual, so presence goes into the hash
        // as well.
        hashCombine(seed, value ? 1u : 0u);
        if (value)
            hashCombine(seed, text::canonicalHash(*value));
    } else {
        hashAppend(seed, value);
    }
}

std::size_t saturatingAdd(std::size_t a, std::size_t b) {
    // Compares with the room left below the maximum, because a + b itself could wrap around.
    return a > unmeasurable - b ? unmeasurable : a + b;
}

} // namespace

bool WritingProfile::operator==(const WritingProfile& other) const {
    bool equal = true;
    using Members = boost::describe::describe_members<WritingProfile, boost::describe::mod_public>;
    // Members come from BOOST_DESCRIBE_STRUCT, so a field missing there would be ignored here and
    // in the hash. mp_for_each cannot stop early; the flag skips the remaining comparisons.
    boost::mp11::mp_for_each<Members>([&](auto member) {
        if (equal)
            equal = fieldsEqual(this->*member.pointer, other.*member.pointer);
    });
    return equal;
}

template <> void hashAppend<WritingProfile>(std::size_t& seed, const WritingProfile& profile) {
    using Members = boost::describe::describe_members<WritingProfile, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>([&](auto member) { appendField(seed, profile.*member.pointer); });
}

std::size_t WritingProfile::encodedPayloadSize() const {
    // The encoder replaces invalid UTF-8 instead of throwing, so this only fails when memory does.
    try {
        return json::dump(json::encode(LibraryProfilePayload::from(*this))).size();
    } catch (const std::exception&) {
        return unmeasurable;
    }
}

WritingProfile WritingProfile::sanitized() const {
    WritingProfile copy = *this;
    // The text helpers repair invalid UTF-8 as they cut, so every text leaving here is well formed.
    copy.name = text::truncatedToUTF16Count(text::trimmed(copy.name), 100);
    // Only the name is trimmed; the other texts keep their outer whitespace.
    copy.purpose = text::truncatedToUTF16Count(copy.purpose, 500);
    copy.instructions = text::truncatedToUTF16Count(copy.instructions, 4'000);
    copy.writingSample = text::truncatedToUTF16Count(copy.writingSample, 6'000);
    copy.projectContext = text::truncatedToUTF16Count(copy.projectContext, 6'000);
    copy.preferredLanguage = text::truncatedToUTF16Count(copy.preferredLanguage, 1'500);
    copy.avoidedLanguage = text::truncatedToUTF16Count(copy.avoidedLanguage, 1'500);
    // The limits above count UTF-16 units, not bytes: two texts of 6,000 units at three UTF-8
    // bytes each already take 36,000 bytes, over the 28,000 allowed.
    return detail::boundedPayload(copy, [](const WritingProfile& p) { return p.encodedPayloadSize(); });
}

namespace detail {

WritingProfile boundedPayload(const WritingProfile& profile,
                              const std::function<std::size_t(const WritingProfile&)>& measure) {
    // Ties go to the earlier field, so the writing sample gives way before the project context.
    static constexpr std::array<std::string WritingProfile::*, 6> shrinkable{
        &WritingProfile::writingSample,     &WritingProfile::projectContext,  &WritingProfile::instructions,
        &WritingProfile::preferredLanguage, &WritingProfile::avoidedLanguage, &WritingProfile::purpose};

    WritingProfile copy = profile;
    std::size_t size = measure(copy);
    for (int pass = 0; pass < maximumBoundingPasses && size > WritingProfile::payloadByteLimit; ++pass) {
        // A size we could not measure says nothing about which field is too long; cutting
        // blindly would empty them all, so keep the texts as the per-field limits left them.
        if (size == unmeasurable)
            return profile;
        auto* longest = &(copy.*shrinkable.front());
        for (auto field : shrinkable)
            if ((copy.*field).size() > longest->size())
                longest = &(copy.*field);
        // If the longest is empty, all six are, and further passes would change nothing.
        if (longest->empty())
            break;

        // At size 30,000 with a longest text of 6,000 bytes, the cut is 2,000 + 256 = 2,256,
        // leaving at most 3,744. At 28,100 with 18,000 bytes, an eighth (2,250) outweighs 356, so
        // long texts shrink in fewer passes. A cut as large as the text empties it, which also
        // keeps the subtraction from wrapping.
        const std::size_t length = longest->size();
        const std::size_t cut =
            std::max(saturatingAdd(size - WritingProfile::payloadByteLimit, cutSlack), length / 8);
        *longest = text::truncatedToUTF8Count(*longest, cut >= length ? 0 : length - cut);
        size = measure(copy);
    }
    // Covers a measurement that fails after the last allowed pass, which the check inside the loop
    // no longer sees. Earlier cuts are dropped too.
    return size == unmeasurable ? profile : copy;
}

} // namespace detail

// Looks at the identity alone, so a starter the user has edited still matches, and the stored
// templateID plays no part.
std::optional<std::string> WritingProfile::starterTemplateID() const {
    if (id == conversationalStarterID())
        return std::string(clearNaturalTemplateID);
    if (id == literaryStarterID())
        return std::string(literaryNarrativeTemplateID);
    if (id == formalStarterID())
        return std::string(formalProfessionalTemplateID);
    return std::nullopt;
}

std::optional<std::string> WritingProfile::inferredTemplateID() const {
    if (auto starter = starterTemplateID())
        return starter;
    if (isLegacyClearNaturalStarter())
        return std::string(clearNaturalTemplateID);
    if (isLegacyLiteraryStarter())
        return std::string(literaryNarrativeTemplateID);
    // A legacy academic starter maps to the formal template, not to academicWritingTemplateID.
    if (isLegacyAcademicStarter())
        return std::string(formalProfessionalTemplateID);
    return std::nullopt;
}

} // namespace tolvane
