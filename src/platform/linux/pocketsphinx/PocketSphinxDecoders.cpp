/*
 * Loads PocketSphinx models, lends them out one borrower at a time and measures how fast they
 * decode. The pool's entries, loading flag and waiter count are guarded by one mutex, which is
 * released while a model loads. Borrowing loads the first decoder if needed and may start a spare
 * on a background thread; dropping the lent pointer returns the decoder and wakes the waiters. The
 * pace meter stands apart, with a mutex of its own.
 */
#include "platform/linux/pocketsphinx/PocketSphinxDecoders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/Error.h"
#include "base/Log.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("PocketSphinx");
    return logger;
}

// About the last two seconds of audio decoded make the pace.
constexpr double paceWindowSeconds = 2.0;

} // namespace

PocketSphinxDecoder::PocketSphinxDecoder(const std::filesystem::path& folder) {
    const std::string hmm = (folder / "en-us").string();
    const std::string lm = (folder / "en-us.lm.bin").string();
    const std::string dict = (folder / "cmudict-en-us.dict").string();
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                          dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (config_)
        decoder_ = ps_init(config_);
    if (!decoder_) {
        // The destructor does not run when a constructor throws, so the configuration has to be
        // freed here.
        if (config_)
            cmd_ln_free_r(config_);
        throw Error("The PocketSphinx English model could not be loaded from " + folder.string());
    }
    hints_ = std::make_unique<PocketSphinxHints>(decoder_, config_);
    // Loaded with the model, so off the main thread and before the first take needs it.
    names_ = ProperNameLexicon::installed();
}

PocketSphinxDecoder::~PocketSphinxDecoder() {
    // The hints were built on both handles, so they go before either is freed. Left to member
    // destruction, they would outlive them.
    hints_.reset();
    if (decoder_)
        ps_free(decoder_);
    if (config_)
        cmd_ln_free_r(config_);
}

std::vector<RecognizedWord> PocketSphinxDecoder::bestPath(ps_decoder_t* decoder) {
    std::vector<RecognizedWord> path;
    // ps_seg_next frees the iterator when it runs out and returns null, so a loop run to its end
    // needs no ps_seg_free.
    for (ps_seg_t* segment = ps_seg_iter(decoder); segment; segment = ps_seg_next(segment)) {
        RecognizedWord word;
        const char* text = ps_seg_word(segment);
        word.word = text ? text : "";
        ps_seg_frames(segment, &word.firstFrame, &word.lastFrame);
        path.push_back(std::move(word));
    }
    return path;
}

PocketSphinxDecoderPool::PocketSphinxDecoderPool(std::filesystem::path folder) : folder_(std::move(folder)) {}

// One caller loads while the others wait on changed_. If the load fails, that caller gets the
// exception, and a woken waiter finds the pool still empty and tries for itself.
void PocketSphinxDecoderPool::load() {
    std::unique_lock lock(mutex_);
    while (entries_.empty()) {
        if (loading_) {
            changed_.wait(lock);
            continue;
        }
        loading_ = true;
        lock.unlock();
        std::shared_ptr<PocketSphinxDecoder> loaded;
        std::exception_ptr failure;
        try {
            loaded = std::make_shared<PocketSphinxDecoder>(folder_);
        } catch (...) {
            // Held until loading_ is cleared and the waiters are woken; thrown straight through,
            // it would leave them waiting for good.
            failure = std::current_exception();
        }
        lock.lock();
        loading_ = false;
        if (loaded)
            entries_.push_back({std::move(loaded), false});
        changed_.notify_all();
        if (failure)
            std::rethrow_exception(failure);
    }
}

// Must not be called while holding mutex_. After load the pool keeps at least one entry, because
// giveBack never erases the first.
std::shared_ptr<PocketSphinxDecoder> PocketSphinxDecoderPool::borrow(const std::function<bool()>& abandoned) {
    load();
    std::unique_lock lock(mutex_);
    for (;;) {
        for (auto& entry : entries_)
            if (!entry.lent)
                return lend(entry);
        if (abandoned && abandoned())
            return nullptr;
        if (!loading_ && entries_.size() < maximumDecoders) {
            // Set under the lock before the thread starts, so a second borrower does not start
            // another load. The thread's own pointer keeps the pool alive until loadSpare is done.
            loading_ = true;
            std::thread([pool = shared_from_this()] { pool->loadSpare(); }).detach();
        }
        // The wait also looks at `abandoned` now and then: a cancel does not notify the pool.
        ++waiting_;
        // The lock is given up only inside this wait, so other threads see waiting_ count exactly
        // the borrowers still without a decoder.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        --waiting_;
    }
}

std::size_t PocketSphinxDecoderPool::loadedCount() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// The returned pointer's deleter gives the decoder back instead of freeing it, and keeps both
// decoder and pool alive until then. It takes mutex_, so the last copy must not be dropped with
// that lock held.
std::shared_ptr<PocketSphinxDecoder> PocketSphinxDecoderPool::lend(Entry& entry) {
    entry.lent = true;
    std::shared_ptr<PocketSphinxDecoder> decoder = entry.decoder;
    PocketSphinxDecoder* raw = decoder.get();
    return std::shared_ptr<PocketSphinxDecoder>(
        raw, [pool = shared_from_this(), keep = std::move(decoder)](const PocketSphinxDecoder* lent) {
            pool->giveBack(lent);
        });
}

// If the second decoder comes back while the first is lent, both stay. The second is then dropped
// when the first returns, unless someone has borrowed it or is waiting.
void PocketSphinxDecoderPool::giveBack(const PocketSphinxDecoder* decoder) {
    std::vector<Entry> dropped; // freed after the lock
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(entries_.begin(), entries_.end(), [decoder](const Entry& entry) {
            return entry.decoder.get() == decoder;
        });
        if (found == entries_.end())
            return;
        found->lent = false;
        // Once the first decoder is free, the others are not needed any more.
        if (!entries_.front().lent && waiting_ == 0) {
            for (auto entry = entries_.begin() + 1; entry != entries_.end();) {
                if (entry->lent) {
                    ++entry;
                    continue;
                }
                dropped.push_back(std::move(*entry));
                entry = entries_.erase(entry);
            }
        }
        changed_.notify_all();
    }
}

void PocketSphinxDecoderPool::loadSpare() {
    std::shared_ptr<PocketSphinxDecoder> loaded;
    try {
        loaded = std::make_shared<PocketSphinxDecoder>(folder_);
    } catch (const std::exception& error) {
        // The borrower goes on waiting for the decoder in use.
        log().error(error.what());
    }
    // Locked after loaded was declared, so the lock is released first and an unwanted spare is
    // freed outside it.
    std::lock_guard lock(mutex_);
    loading_ = false;
    // Nobody waits any more when the decoder in use came back first: the spare is not kept.
    if (loaded && waiting_ > 0)
        entries_.push_back({std::move(loaded), false});
    changed_.notify_all();
}

void DecodePaceMeter::add(double workSeconds, double audioSeconds) {
    // Written as a negation so that NaN audio is turned away along with zero and negative lengths.
    if (!(audioSeconds > 0.0) || !std::isfinite(workSeconds) || workSeconds < 0.0)
        return;
    const double sample = workSeconds / audioSeconds;
    // Longer stretches count for more, and two seconds or more replace the old pace entirely. With
    // a pace of 1.0, 0.5 s of audio decoded in 0.25 s gives sample 0.5 and weight 0.25, so the
    // pace becomes 0.875.
    const double weight = std::min(1.0, audioSeconds / paceWindowSeconds);
    std::lock_guard lock(mutex_);
    pace_ = pace_ ? *pace_ + weight * (sample - *pace_) : sample;
}

// Empty until add has accepted a first sample.
std::optional<double> DecodePaceMeter::pace() const {
    std::lock_guard lock(mutex_);
    return pace_;
}

} // namespace tolvane
