/*
 * Turns a value into one std::size_t by folding its parts, one after another, into a running seed.
 * hashOf starts the seed at zero, and hashAppend picks a branch from the static type, calling
 * itself for nested values until it reaches a leaf that hashCombine can mix in. Each mix depends
 * on the seed so far, so the order of the parts shapes the result.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include "base/Clock.h"
#include "base/Decimal.h"
#include "base/Uuid.h"

// Field-by-field hashing for described records: every field in declaration order, an
// absent optional as a marker of absence, a present one as a marker followed by its value.
namespace tolvane {

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

template <class T> void hashAppend(std::size_t& seed, const T& value);

namespace detail {
template <class T> struct IsOptionalH : std::false_type {};
template <class T> struct IsOptionalH<std::optional<T>> : std::true_type {};
template <class T> struct IsVectorH : std::false_type {};
template <class T> struct IsVectorH<std::vector<T>> : std::true_type {};
// Matches a set with the default comparator and allocator; one with its own comparator falls
// through to the later branches of hashAppend.
template <class T> struct IsSetH : std::false_type {};
template <class T> struct IsSetH<std::set<T>> : std::true_type {};
template <class T> struct IsMapH : std::false_type {};
template <class K, class V> struct IsMapH<std::map<K, V>> : std::true_type {};
} // namespace detail

template <class T> void hashAppend(std::size_t& seed, const T& value) {
    // Tested before the generic branches because Decimal::hash strips trailing zeros first: 1.50
    // and 1.5 compare equal and must hash alike.
    if constexpr (std::is_same_v<T, Decimal>) {
        hashCombine(seed, value.hash());
    } else if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, ContinuousInstant>) {
        hashCombine(seed, std::hash<long long>{}(value.time_since_epoch().count()));
    } else if constexpr (std::is_enum_v<T>) {
        hashCombine(seed,
                    std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (detail::IsOptionalH<T>::value) {
        hashCombine(seed, value ? 1u : 0u);
        if (value)
            hashAppend(seed, *value);
    } else if constexpr (detail::IsVectorH<T>::value || detail::IsSetH<T>::value) {
        // The size goes in first so that neighbouring containers stay distinct: {1},{2,3} and
        // {1,2},{3} would otherwise feed the same elements in the same order.
        hashCombine(seed, value.size());
        for (const auto& element : value)
            hashAppend(seed, element);
    } else if constexpr (detail::IsMapH<T>::value) {
        hashCombine(seed, value.size());
        for (const auto& [k, v] : value) {
            hashAppend(seed, k);
            hashAppend(seed, v);
        }
    } else if constexpr (boost::describe::has_describe_members<T>::value) {
        using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
        // Only public described members take part, so a difference held in a private field does
        // not change the hash.
        boost::mp11::mp_for_each<Members>([&](auto member) { hashAppend(seed, value.*member.pointer); });
    } else {
        hashCombine(seed, std::hash<T>{}(value));
    }
}

template <class T> std::size_t hashOf(const T& value) {
    std::size_t seed = 0;
    hashAppend(seed, value);
    return seed;
}

// For unordered containers keyed by a described record: std::unordered_set<T, tolvane::Hasher>.
struct Hasher {
    template <class T> std::size_t operator()(const T& value) const { return hashOf(value); }
};

} // namespace tolvane
