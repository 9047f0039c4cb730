#pragma once

#include <string>

#include <boost/describe/enum.hpp>

namespace tolvane {

// Whether an engine can be used right now. Never stored or sent.
class ProviderAvailability {
public:
    enum class Case { available, requiresConfiguration, unavailable };
    BOOST_DESCRIBE_NESTED_ENUM(Case, available, requiresConfiguration, unavailable)

    static ProviderAvailability available() { return ProviderAvailability(Case::available); }
    // Usable once something is set up, for example a broker.
    static ProviderAvailability requiresConfiguration() {
        return ProviderAvailability(Case::requiresConfiguration);
    }
    // `reason` is shown to the user.
    static ProviderAvailability unavailable(std::string reason) {
        return ProviderAvailability(Case::unavailable, std::move(reason));
    }

    Case kind() const { return kind_; }
    // The reason of `unavailable`; empty otherwise.
    const std::string& reason() const { return reason_; }

    bool operator==(const ProviderAvailability&) const = default;

private:
    explicit ProviderAvailability(Case kind, std::string reason = {})
        : kind_(kind), reason_(std::move(reason)) {}

    Case kind_;
    std::string reason_;
};

} // namespace tolvane
