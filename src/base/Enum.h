#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>

namespace tolvane {

// Raw values default to the case name. An enumeration whose stored form differs
// specialises this with `static constexpr std::array<std::pair<E, std::string_view>, N> values`.
template <class E> struct EnumRawValues {};

namespace detail {
template <class E>
concept HasCustomRawValues = requires {
    EnumRawValues<E>::values;
};
} // namespace detail

template <class E>
concept DescribedEnum = std::is_enum_v<E> && boost::describe::has_describe_enumerators<E>::value;

// All cases in declaration order.
template <DescribedEnum E> constexpr auto allCases() {
    using Ds = boost::describe::describe_enumerators<E>;
    std::array<E, boost::mp11::mp_size<Ds>::value> cases{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Ds>([&](auto d) { cases[i++] = d.value; });
    return cases;
}

template <DescribedEnum E> std::string_view caseName(E value) {
    std::string_view name;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
        if (d.value == value)
            name = d.name;
    });
    return name;
}

template <DescribedEnum E> std::string_view rawValue(E value) {
    if constexpr (detail::HasCustomRawValues<E>) {
        for (const auto& [c, text] : EnumRawValues<E>::values)
            if (c == value)
                return text;
        return {};
    } else {
        return caseName(value);
    }
}

template <DescribedEnum E> std::string rawString(E value) {
    return std::string(rawValue(value));
}

// Exact, case-sensitive; anything else is no value.
template <DescribedEnum E> std::optional<E> enumFromRaw(std::string_view text) {
    for (E c : allCases<E>())
        if (rawValue(c) == text)
            return c;
    return std::nullopt;
}

} // namespace tolvane
