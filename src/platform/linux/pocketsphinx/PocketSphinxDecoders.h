#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pocketsphinx.h>

#include "platform/linux/pocketsphinx/PocketSphinxHints.h"
#include "platform/linux/pocketsphinx/SpokenTextFormatter.h"

namespace tolvane {

// One loaded model. PocketSphinx decodes one utterance at a time on it.
class PocketSphinxDecoder {
public:
    explicit PocketSphinxDecoder(const std::filesystem::path& folder);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    std::mutex turn;
    // PocketSphinx starts from the model's stock cepstral means and only adapts them at the end
    // of an utterance, so the first utterance after loading is heard badly (measured: "what are"
    // for a clear sentence that every later pass gets right). Until one utterance has ended, a
    // stream keeps its audio and decodes it again at the end. Guarded by `turn`.
    bool calibrated = false;
    ps_decoder_t* get() const { return decoder_; }

    const ProperNameLexicon* names() const { return names_.get(); }

    // The best path so far, or of the utterance just ended.
    static std::vector<RecognizedWord> bestPath(ps_decoder_t* decoder);

    // Called between utterances, under `turn`.
    void raiseWords(const std::vector<std::string>& hints) { hints_->raise(hints); }

private:
    cmd_ln_t* config_ = nullptr;
    ps_decoder_t* decoder_ = nullptr;
    std::unique_ptr<PocketSphinxHints> hints_;
    std::shared_ptr<const ProperNameLexicon> names_;
};

// The recogniser's decoders. The first is loaded once and kept for the life of the process. A
// decoder is lent to one stream at a time; when every decoder is lent (an earlier take still
// ends its utterance: seconds for a long one), a second is loaded beside them, and the borrower
// gets whichever is free first, the one given back or the one just loaded. A second decoder is
// dropped when given back while the first is free: it costs as much memory as the first.
class PocketSphinxDecoderPool : public std::enable_shared_from_this<PocketSphinxDecoderPool> {
public:
    static constexpr std::size_t maximumDecoders = 2;

    explicit PocketSphinxDecoderPool(std::filesystem::path folder);

    // Loads the first decoder if it is not there yet; throws Error when it cannot load.
    void load();
    // A decoder lent until the returned pointer goes; throws Error when none can load. Null
    // once `abandoned()` holds while waiting.
    std::shared_ptr<PocketSphinxDecoder> borrow(const std::function<bool()>& abandoned = {});
    // How many decoders are loaded now.
    std::size_t loadedCount();

private:
    struct Entry {
        std::shared_ptr<PocketSphinxDecoder> decoder;
        bool lent = false;
    };
    std::shared_ptr<PocketSphinxDecoder> lend(Entry& entry);
    void giveBack(const PocketSphinxDecoder* decoder);
    void loadSpare();

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
    bool loading_ = false;
    int waiting_ = 0;
};

// How many seconds the decoders have lately spent per second of audio on this machine, load
// included: a weighted mean over about the last two seconds of audio decoded. Any thread.
class DecodePaceMeter {
public:
    void add(double workSeconds, double audioSeconds);
    std::optional<double> pace() const;

private:
    mutable std::mutex mutex_;
    std::optional<double> pace_;
};

} // namespace tolvane
