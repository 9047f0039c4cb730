#include "platform/linux/pocketsphinx/PocketSphinxHints.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>

#include "base/Log.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("PocketSphinx");
    return logger;
}

constexpr const char* hintModelName = "hints";
// A raised word is as likely as a common word of the model's own: about one in a thousand.
constexpr double raisedWordProbability = 1e-3;

bool isDictionaryWord(std::string_view word) {
    return !word.empty() && word.size() <= 64 && std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || c == '\'' || c == '-' || c == '.';
    });
}

// The search a decoder makes from its "-lm" argument. Asked by name: ps_get_search leaks an
// iterator on every call in this PocketSphinx release.
constexpr const char* languageModelSearch = "_default";

ngram_model_t* languageModel(ps_decoder_t* decoder) {
    return ps_get_lm(decoder, languageModelSearch);
}

} // namespace

PocketSphinxHints::PocketSphinxHints(ps_decoder_t* decoder, cmd_ln_t* config)
    : decoder_(decoder), config_(config) {
    if (ngram_model_t* set = languageModel(decoder_); set && ngram_model_set_current(set))
        stockModel_ = ngram_model_set_current(set);
}

PocketSphinxHints::~PocketSphinxHints() {
    drop();
}

std::vector<std::string> PocketSphinxHints::hearableWords(const std::vector<std::string>& hints) const {
    ngram_model_t* set = languageModel(decoder_);
    if (!set)
        return {};
    std::vector<std::string> words;
    for (const auto& hint : hints) {
        std::string lowered = hint;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        std::size_t at = 0;
        while (at < lowered.size()) {
            const auto start = lowered.find_first_not_of(" \t\r\n", at);
            if (start == std::string::npos)
                break;
            auto stop = lowered.find_first_of(" \t\r\n", start);
            if (stop == std::string::npos)
                stop = lowered.size();
            std::string word = lowered.substr(start, stop - start);
            at = stop;
            if (!isDictionaryWord(word) || ngram_wid(set, word.c_str()) == ngram_unknown_wid(set))
                continue;
            char* phones = ps_lookup_word(decoder_, word.c_str());
            if (!phones)
                continue;
            ckd_free(phones);
            words.push_back(std::move(word));
        }
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

void PocketSphinxHints::drop() {
    ngram_model_t* set = languageModel(decoder_);
    if (raised_.empty() || !set)
        return;
    raised_.clear();
    if (ngram_model_t* hints = ngram_model_set_remove(set, hintModelName, TRUE))
        ngram_model_free(hints);
    ngram_model_set_select(set, stockModel_.c_str());
    ngram_model_flush(set);
}

void PocketSphinxHints::raise(const std::vector<std::string>& hints) {
    const auto words = hearableWords(hints);
    if (words == raised_)
        return;
    drop();
    ngram_model_t* set = languageModel(decoder_);
    ngram_model_t* base =
        set && !stockModel_.empty() ? ngram_model_set_lookup(set, stockModel_.c_str()) : nullptr;
    if (words.empty() || !base)
        return;
    // The word set is a one-gram model of its own, interpolated with the stock model: sphinxbase
    // reads such a model only from a file.
    std::error_code noFolder;
    std::string path = (std::filesystem::temp_directory_path(noFolder) / "tolvane-hints-XXXXXX").string();
    const int descriptor = ::mkstemp(path.data());
    if (descriptor < 0) {
        log().error("Could not write the hint words for PocketSphinx");
        return;
    }
    ::close(descriptor);
    {
        std::ofstream arpa(path, std::ios::trunc);
        arpa << "\\data\\\nngram 1=" << words.size() << "\n\n\\1-grams:\n";
        const double each = std::log10(1.0 / static_cast<double>(words.size()));
        for (const auto& word : words)
            arpa << each << ' ' << word << '\n';
        arpa << "\n\\end\\\n";
    }
    ngram_model_t* model = ngram_model_read(config_, path.c_str(), NGRAM_ARPA, ps_get_logmath(decoder_));
    std::remove(path.c_str());
    if (!model) {
        log().error("PocketSphinx refused the hint words");
        return;
    }
    // Scores are mixed after the language weight is applied, so the hint model's share is
    // raised to that weight: a raised word then scores as if its probability were the target.
    std::int32_t logInsertionPenalty = 0;
    const float languageWeight = ngram_model_get_weights(base, &logInsertionPenalty);
    ngram_model_apply_weights(model, languageWeight,
                              static_cast<float>(logmath_exp(ps_get_logmath(decoder_), logInsertionPenalty)));
    ngram_model_set_add(set, model, hintModelName, 1.0F, TRUE);
    const double share = std::pow(raisedWordProbability * static_cast<double>(words.size()),
                                  static_cast<double>(languageWeight));
    const char* names[] = {stockModel_.c_str(), hintModelName};
    const float weights[] = {static_cast<float>(1.0 - share), static_cast<float>(share)};
    ngram_model_set_interp(set, names, weights);
    ngram_model_flush(set);
    raised_ = words;
}

} // namespace tolvane
