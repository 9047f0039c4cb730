#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>

#include "base/Decimal.h"
#include "base/Enum.h"
#include "base/Hash.h"
#include "base/Json.h"
#include "model/CleanupLevel.h"

namespace tolvane {

// Where audio or text is processed. Local-only mode keeps to `onDevice`.
enum class Locality { onDevice, cloud };
BOOST_DESCRIBE_ENUM(Locality, onDevice, cloud)

// How a connection or request to an engine is authorised.
enum class ProviderAuthenticationMode { none, temporaryToken, brokeredRequest, directAPIKey };
BOOST_DESCRIBE_ENUM(ProviderAuthenticationMode, none, temporaryToken, brokeredRequest, directAPIKey)

enum class BillingBasis { free, audioHour, audioSecond, sessionHour, inputOutputTokens };
BOOST_DESCRIBE_ENUM(BillingBasis, free, audioHour, audioSecond, sessionHour, inputOutputTokens)

enum class SpeechFeature { streaming, partialResults, keytermHints, wordTimestamps, onDevice };
BOOST_DESCRIBE_ENUM(SpeechFeature, streaming, partialResults, keytermHints, wordTimestamps, onDevice)

// A speech-to-text engine as the catalogue lists it; `id` is its identity everywhere else.
struct SpeechModelDescriptor {
    std::string id;
    std::string provider;
    std::string displayName;
    Locality locality = Locality::cloud;
    std::vector<std::string> supportedLanguages;
    std::set<SpeechFeature> features;
    ProviderAuthenticationMode authenticationMode = ProviderAuthenticationMode::none;
    BillingBasis billingBasis = BillingBasis::free;
    // Cost of a recording = price × seconds / 3600.
    std::optional<Decimal> pricePerAudioHourUSD;
    bool isBenchmarkOnly = false;

    bool operator==(const SpeechModelDescriptor&) const = default;
};
BOOST_DESCRIBE_STRUCT(SpeechModelDescriptor, (),
                      (id, provider, displayName, locality, supportedLanguages, features, authenticationMode,
                       billingBasis, pricePerAudioHourUSD, isBenchmarkOnly))

// A polish engine as the catalogue lists it.
struct CleanupModelDescriptor {
    std::string id;
    std::string provider;
    std::string displayName;
    Locality locality = Locality::cloud;
    int contextLimit = 0;
    int outputLimit = 0;
    std::set<CleanupLevel> supportedLevels;
    ProviderAuthenticationMode authenticationMode = ProviderAuthenticationMode::none;
    std::optional<Decimal> inputPricePerMillionTokensUSD;
    std::optional<Decimal> outputPricePerMillionTokensUSD;

    // The token cost of one cleanup on this model: unknown without both prices, zero when
    // neither price is above zero (a free model costs nothing even when the engine reports
    // no tokens), otherwise unknown without both token counts.
    std::optional<Decimal> estimatedCost(std::optional<int> inputTokens,
                                         std::optional<int> outputTokens) const;

    bool operator==(const CleanupModelDescriptor&) const = default;
};
BOOST_DESCRIBE_STRUCT(CleanupModelDescriptor, (),
                      (id, provider, displayName, locality, contextLimit, outputLimit, supportedLevels,
                       authenticationMode, inputPricePerMillionTokensUSD, outputPricePerMillionTokensUSD))

} // namespace tolvane
