/*
 * Holds the tables of speech models, cleanup models and connection policies and answers lookups in
 * them. Each table is filled by its build function on the first call of its accessor and then kept
 * in a static, so the pointers that lookups return stay valid while the program runs. The
 * production lists are filtered copies, made anew on each call. Models, policies and production
 * lists are tied together by identifier text alone, so a changed identifier has to change in all
 * of them.
 */
#include "model/ModelCatalog.h"

#include <algorithm>
#include <set>

namespace tolvane::catalog {

namespace {

// Prices come as text so that a value such as 0.39 need not pass through a binary double, which
// cannot hold it exactly. The parse result is dereferenced without a test, so the text must be a
// well-formed decimal.
Decimal price(std::string_view text) { return *Decimal::parse(text); }

// Fills the descriptor by position, so the order in the braces has to follow the field order of
// SpeechModelDescriptor.
SpeechModelDescriptor speech(std::string id, std::string provider, std::string displayName, Locality locality,
                             std::vector<std::string> languages, std::set<SpeechFeature> features,
                             ProviderAuthenticationMode authentication, BillingBasis billing,
                             std::optional<Decimal> pricePerHour, bool benchmarkOnly = false) {
    return SpeechModelDescriptor{std::move(id),       std::move(provider),       std::move(displayName),
                                 locality,            std::move(languages),      std::move(features),
                                 authentication,      billing,                   std::move(pricePerHour),
                                 benchmarkOnly};
}

std::vector<SpeechModelDescriptor> buildSpeechModels() {
    using F = SpeechFeature;
    // Feature sets shared by several entries. An entry that fits none of them spells out its own:
    // PocketSphinx has keyterm hints but no word timestamps, Flux the reverse.
    const std::set<F> cloudFull{F::streaming, F::partialResults, F::keytermHints, F::wordTimestamps};
    const std::set<F> cloudPlain{F::streaming, F::partialResults};
    const std::set<F> local{F::streaming, F::partialResults, F::wordTimestamps, F::onDevice};
    const auto token = ProviderAuthenticationMode::temporaryToken;
    const auto none = ProviderAuthenticationMode::none;
    // An absent price means no hourly price is recorded, while Decimal(0) means free. Prices are
    // per hour whatever the billing basis: 90 seconds on deepgram.nova-3 come to 0.462 × 90 / 3600
    // = 0.01155.
    return {
        speech("elevenlabs.scribe-v2-realtime", "ElevenLabs", "Scribe v2 Realtime", Locality::cloud, {"en"},
               cloudFull, token, BillingBasis::audioHour, price("0.39")),
        speech("deepgram.nova-3", "Deepgram", "Nova-3 Streaming", Locality::cloud, {"en"}, cloudFull, token,
               BillingBasis::audioSecond, price("0.462")),
        speech("assemblyai.streaming", "AssemblyAI", "Universal Streaming", Locality::cloud, {"en"}, cloudFull,
               token, BillingBasis::sessionHour, price("0.15")),
        speech("assemblyai.universal-3-pro", "AssemblyAI", "Universal 3.5 Pro Realtime", Locality::cloud, {"en"},
               cloudFull, token, BillingBasis::sessionHour, price("0.45")),
        speech("openai.realtime-transcription", "OpenAI", "Realtime Transcription", Locality::cloud, {"en"},
               cloudPlain, token, BillingBasis::inputOutputTokens, std::nullopt),
        // PocketSphinx and Whisper keep the identifiers they were first stored under
        // (`apple.speech-transcriber`, `local.parakeet-mlx-0.6b-v2`): users' preferences and
        // History rows name them so. What the user reads is the display name.
        speech("apple.speech-transcriber", "CMU Sphinx", "PocketSphinx", Locality::onDevice, {"en"},
               {F::streaming, F::partialResults, F::keytermHints, F::onDevice}, none, BillingBasis::free,
               Decimal(0)),
        speech("local.parakeet-mlx-0.6b-v2", "OpenAI \u00B7 CTranslate2", "Whisper",
               Locality::onDevice, {"en"}, local, none, BillingBasis::free, Decimal(0)),
        speech("local.parakeet-mlx-0.6b-v3", "NVIDIA \u00B7 MLX Community",
               "Parakeet MLX 0.6B \u00B7 Multilingual", Locality::onDevice, {"en", "es", "fr", "de"}, local, none,
               BillingBasis::free, Decimal(0)),
        speech("mistral.voxtral-mini-realtime", "Mistral", "Voxtral Mini Realtime", Locality::cloud, {"en"},
               cloudPlain, token, BillingBasis::audioSecond, price("0.36")),
        speech("deepgram.flux", "Deepgram", "Flux", Locality::cloud, {"en"},
               {F::streaming, F::partialResults, F::wordTimestamps}, token, BillingBasis::audioSecond, std::nullopt,
               true),
    };
}

std::vector<CleanupModelDescriptor> buildCleanupModels() {
    using L = CleanupLevel;
    // The built-in cleanup does not use this set: it offers none and light, while the other three
    // models offer all levels here but not none.
    const std::set<L> full{L::light, L::high, L::ultra};
    // Rows are positional: after the locality come context limit, output limit, levels,
    // authentication, input price and output price. The cloud rows have no prices, so their
    // estimated cost is unknown rather than zero.
    return {
        {"deterministic.local", "Tolvane", "Built-in cleanup", Locality::onDevice, 6000, 12000, {L::none, L::light},
         ProviderAuthenticationMode::none, Decimal(0), Decimal(0)},
        {"apple.system-language-model", "Apple", "System Language Model", Locality::onDevice, 4000, 2000, full,
         ProviderAuthenticationMode::none, Decimal(0), Decimal(0)},
        {"cloud.fast-primary", "Broker", "AI Cleanup (Tolvane cloud)", Locality::cloud, 16000, 4000, full,
         ProviderAuthenticationMode::brokeredRequest, std::nullopt, std::nullopt},
        {"cloud.fast-secondary", "Broker", "AI Cleanup (Tolvane cloud, second provider)", Locality::cloud, 16000, 4000,
         full,
         ProviderAuthenticationMode::brokeredRequest, std::nullopt, std::nullopt},
    };
}

// Several parameters are plain int, so swapped arguments still compile. The ElevenLabs row reads
// as a token lifetime of 900 seconds, a prefetch window of 45 seconds, a warm connection allowed,
// a frame every 90 ms, then 1500 ms to connect and 850 ms to finalize.
ProviderConnectionPolicy policy(std::optional<int> lifetime, int prefetch, bool warm, BillingBasis billing,
                                int cadence, ProviderConnectionPolicy::FinalizationMethod method, int connect,
                                int finalize) {
    return ProviderConnectionPolicy{lifetime, prefetch, warm, billing, cadence, method, connect, finalize};
}

std::map<std::string, ProviderConnectionPolicy, std::less<>> buildPolicies() {
    using M = ProviderConnectionPolicy::FinalizationMethod;
    // The cloud engines below end with an explicit commit, the on-device ones with the end of
    // input.
    const auto commit = M::explicitCommit;
    // The std::less<> comparator lets connectionPolicy search with a string_view without building
    // a string. emplace keeps the first entry for a key, so a second row with the same identifier
    // would be dropped silently. The billing basis repeats the one in buildSpeechModels; change
    // the two together.
    std::map<std::string, ProviderConnectionPolicy, std::less<>> table;
    table.emplace("elevenlabs.scribe-v2-realtime",
                  policy(900, 45, true, BillingBasis::audioHour, 90, commit, 1500, 850));
    table.emplace("deepgram.nova-3", policy(30, 10, false, BillingBasis::audioSecond, 100, commit, 1500, 850));
    table.emplace("assemblyai.streaming",
                  policy(60, 10, false, BillingBasis::sessionHour, 100, commit, 2500, 1000));
    table.emplace("assemblyai.universal-3-pro",
                  policy(60, 10, false, BillingBasis::sessionHour, 100, commit, 1500, 1000));
    table.emplace("openai.realtime-transcription",
                  policy(60, 10, false, BillingBasis::inputOutputTokens, 100, commit, 1500, 1000));
    // On-device engines use no token, hence no lifetime and a prefetch window of 0.
    table.emplace("apple.speech-transcriber",
                  policy(std::nullopt, 0, true, BillingBasis::free, 100, M::endOfInput, 250, 3000));
    // Whisper's three seconds are the base of its finish: the runtime reports what it has
    // decoded, and the finish is also owed the audio not yet decoded at the pace it runs, and
    // more for as long as that count moves.
    table.emplace("local.parakeet-mlx-0.6b-v2",
                  policy(std::nullopt, 0, true, BillingBasis::free, 90, M::endOfInput, 5000, 3000));
    table.emplace("local.parakeet-mlx-0.6b-v3",
                  policy(std::nullopt, 0, true, BillingBasis::free, 90, M::endOfInput, 5000, 1200));
    table.emplace("mistral.voxtral-mini-realtime",
                  policy(60, 10, false, BillingBasis::audioSecond, 50, commit, 1500, 700));
    return table;
}

// Scans for the first descriptor with this identifier and gives null when there is none. The
// pointer leads into the list itself, so the list must outlive it; a temporary copy, such as a
// production list, would leave it dangling.
template <class Descriptor>
const Descriptor* find(const std::vector<Descriptor>& list, std::string_view id) {
    const auto it = std::find_if(list.begin(), list.end(), [id](const Descriptor& d) { return d.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// Walks the list, not the identifiers, so the result keeps catalogue order however ids is
// arranged. An identifier that matches nothing is skipped without an error, so a misspelt one just
// makes its model vanish from the production list.
template <class Descriptor>
std::vector<Descriptor> keep(const std::vector<Descriptor>& list, std::initializer_list<std::string_view> ids) {
    std::vector<Descriptor> result;
    for (const auto& descriptor : list)
        if (std::find(ids.begin(), ids.end(), descriptor.id) != ids.end())
            result.push_back(descriptor);
    return result;
}

} // namespace

const std::vector<SpeechModelDescriptor>& speechModels() {
    // The language guarantees that a local static is initialised once, even when several threads
    // make the first call together.
    static const auto models = buildSpeechModels();
    return models;
}

const SpeechModelDescriptor* speechModel(std::string_view id) { return find(speechModels(), id); }

std::vector<SpeechModelDescriptor> productionSpeechModels() {
    return keep(speechModels(), {"assemblyai.streaming", "apple.speech-transcriber", "local.parakeet-mlx-0.6b-v2"});
}

const std::vector<CleanupModelDescriptor>& cleanupModels() {
    static const auto models = buildCleanupModels();
    return models;
}

const CleanupModelDescriptor* cleanupModel(std::string_view id) { return find(cleanupModels(), id); }

std::vector<CleanupModelDescriptor> productionCleanupModels() {
    return keep(cleanupModels(), {"deterministic.local", "cloud.fast-primary"});
}

const std::map<std::string, ProviderConnectionPolicy, std::less<>>& connectionPoliciesByModelID() {
    static const auto table = buildPolicies();
    return table;
}

const ProviderConnectionPolicy* connectionPolicy(std::string_view modelID) {
    const auto& table = connectionPoliciesByModelID();
    const auto it = table.find(modelID);
    return it == table.end() ? nullptr : &it->second;
}

// An empty result can mean an unknown model, a missing price, or a missing token count on a priced
// model. With no counts, "deterministic.local" still gives 0, because both its prices are zero.
std::optional<Decimal> estimatedCleanupCost(std::string_view modelID, std::optional<int> inputTokens,
                                            std::optional<int> outputTokens) {
    const auto* model = cleanupModel(modelID);
    if (!model)
        return std::nullopt;
    return model->estimatedCost(inputTokens, outputTokens);
}

} // namespace tolvane::catalog
