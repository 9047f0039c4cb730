/*
 * Cuts a stream of 16-bit samples into fixed-length frames, reduces each to one loudness figure,
 * and answers every question about speech from the list of those figures. Both ways of feeding
 * samples fill `pending_`; a full one goes through `closeFrame`, which at checkpoints may also set
 * `decided_`. The queries work out background and threshold afresh from all levels so far, so an
 * early frame can change between voiced and unvoiced as the take grows, while a decision once set
 * stays. Samples of an unfinished frame count only towards the trailing quiet.
 */
#include "base/audio/SpeechPresence.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

namespace tolvane {

namespace {

// Stands in for the level of a frame without any signal, and for the background before the first
// frame is complete.
constexpr double silentDecibels = -120.0;

// Loudness of one frame with its DC offset removed, in dB below full scale.
double frameDecibels(std::span<const std::int16_t> frame) {
    // The mean is the frame's DC offset: a frame of nothing but 1000s has power 0 once it is
    // subtracted and reads as silence. The frame must not be empty, since both averages divide by
    // its size.
    double mean = 0;
    for (const std::int16_t s : frame)
        mean += s;
    mean /= static_cast<double>(frame.size());
    double power = 0;
    for (const std::int16_t s : frame) {
        // Full scale becomes 1.0, so a signal switching between 16384 and -16384 has a power of
        // 0.25, about -6 dB.
        const double centred = (s - mean) / 32768.0;
        power += centred * centred;
    }
    power /= static_cast<double>(frame.size());
    // Zero power has no finite logarithm. Giving it the floor value keeps infinities out of the
    // percentile and out of the spread between levels.
    return power > 0 ? std::max(10.0 * std::log10(power), silentDecibels) : silentDecibels;
}

} // namespace

// Rates below 1000 count as 1000, so a frame has at least 20 samples and is never empty; 16000
// gives 320.
SpeechPresence::SpeechPresence(int sampleRate)
    : frameSamples_(static_cast<std::size_t>(std::max(sampleRate, 1000) * frameMilliseconds / 1000)) {
    pending_.reserve(frameSamples_);
}

void SpeechPresence::add(std::span<const std::int16_t> samples) {
    for (const std::int16_t s : samples) {
        pending_.push_back(s);
        // The comparison is for equality, so it must follow every single push; a frame that once
        // grew past its size would never close.
        if (pending_.size() == frameSamples_)
            closeFrame();
    }
}

void SpeechPresence::addBytes(std::span<const std::uint8_t> pcm16) {
    // Testing `i + 1` leaves out an odd last byte and copes with an empty span. That byte is not
    // kept for the next call, so a stream must be split between samples.
    for (std::size_t i = 0; i + 1 < pcm16.size(); i += 2) {
        // The low byte comes first: the bytes 0x00 0x80 make 0x8000, which is -32768.
        pending_.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm16[i]) |
                                                     static_cast<std::uint16_t>(pcm16[i + 1] << 8)));
        if (pending_.size() == frameSamples_)
            closeFrame();
    }
}

void SpeechPresence::closeFrame() {
    frameDecibels_.push_back(frameDecibels(pending_));
    pending_.clear();
    // The level is already stored at this point; only the judgement is skipped, either because
    // speech was found before or because the next checkpoint is still ahead.
    if (decided_ || frameDecibels_.size() < nextCheckpoint_)
        return;
    const std::size_t count = frameDecibels_.size();
    // Checkpoints fall at 25, 35 and so on up to 505 frames; from there the step is a twentieth of
    // the count, so 505 is followed by 530.
    nextCheckpoint_ = count < static_cast<std::size_t>(denseCheckpointsUntil)
                          ? count + checkpointFrames
                          : count + std::max<std::size_t>(checkpointFrames, count / 20);
    // Reached only while `decided_` is false, so this assignment cannot take back an earlier
    // decision.
    decided_ = judgedSpeech();
}

double SpeechPresence::backgroundDecibels() const {
    if (frameDecibels_.empty())
        return silentDecibels;
    // Sorted as a copy, because `nth_element` reorders its input and the searches for runs need
    // the levels in time order.
    std::vector<double> sorted = frameDecibels_;
    // Rounds down: with 25 frames, 24 * 0.10 gives index 2, the third quietest frame.
    const auto at =
        static_cast<std::ptrdiff_t>(static_cast<double>(sorted.size() - 1) * backgroundPercentile);
    std::nth_element(sorted.begin(), sorted.begin() + at, sorted.end());
    return sorted[static_cast<std::size_t>(at)];
}

// A background of -50 dB gives a threshold of -38; one of -70 would give -58, so the floor of -52
// applies instead.
double SpeechPresence::voicedThresholdDecibels() const {
    return std::max(absoluteFloorDecibels, backgroundDecibels() + aboveBackgroundDecibels);
}

// Searches back from the newest frame. Without any voiced frame the search runs to the start and
// the whole take counts as quiet. At 16000 Hz, three quiet frames and 160 pending samples make 60
// + 10 = 70 ms.
int SpeechPresence::trailingQuietMilliseconds() const {
    const double threshold = voicedThresholdDecibels();
    const auto voiced = std::find_if(frameDecibels_.rbegin(), frameDecibels_.rend(),
                                     [threshold](double level) { return level > threshold; });
    // The frame still filling is not judged yet: it continues the quiet before it.
    const auto unjudged = static_cast<int>(pending_.size() * frameMilliseconds / std::max<std::size_t>(frameSamples_, 1));
    return static_cast<int>(voiced - frameDecibels_.rbegin()) * frameMilliseconds + unjudged;
}

std::string SpeechPresence::commandLineArgument() {
    const auto figure = [](double value) {
        std::ostringstream out;
        // A global locale with a decimal comma would turn 0.1 into 0,1 and break the JSON.
        out.imbue(std::locale::classic());
        out << value;
        return out.str();
    };
    return "{\"frameMilliseconds\": " + figure(frameMilliseconds) +
           ", \"absoluteFloorDecibels\": " + figure(absoluteFloorDecibels) +
           ", \"aboveBackgroundDecibels\": " + figure(aboveBackgroundDecibels) +
           ", \"backgroundPercentile\": " + figure(backgroundPercentile) +
           ", \"minimumVoicedFrames\": " + figure(minimumVoicedFrames) +
           ", \"minimumVoicedRun\": " + figure(minimumVoicedRun) +
           ", \"syllableSpreadDecibels\": " + figure(syllableSpreadDecibels) +
           ", \"firstCheckpointFrames\": " + figure(firstCheckpointFrames) +
           ", \"checkpointFrames\": " + figure(checkpointFrames) +
           ", \"denseCheckpointsUntil\": " + figure(denseCheckpointsUntil) + "}";
}

std::vector<bool> SpeechPresence::voicedFrames() const {
    const double threshold = voicedThresholdDecibels();
    std::vector<bool> voiced;
    voiced.reserve(frameDecibels_.size());
    // A level exactly at the threshold is not voiced; `trailingQuietMilliseconds` makes the same
    // strict comparison and must stay in step.
    for (const double level : frameDecibels_)
        voiced.push_back(level > threshold);
    return voiced;
}

// Between checkpoints this judges all complete frames anew and does not store the result, so
// asking never changes later answers.
bool SpeechPresence::holdsSpeech() const {
    return decided_ || judgedSpeech();
}

bool SpeechPresence::judgedSpeech() const {
    const std::vector<bool> voiced = voicedFrames();
    if (std::count(voiced.begin(), voiced.end(), true) < minimumVoicedFrames)
        return false;
    // A syllable: `minimumVoicedRun` voiced frames in a row whose levels lie close together.
    const auto run = static_cast<std::size_t>(minimumVoicedRun);
    // Slides a window of four frames along the take, one frame at a time; a take shorter than that
    // has no window. Levels of -30, -33, -31 and -35 spread over 5 dB and pass, while -30, -34,
    // -38 and -42 spread over 12 and do not.
    for (std::size_t end = run; end <= voiced.size(); ++end) {
        const std::size_t start = end - run;
        if (!std::all_of(voiced.begin() + static_cast<std::ptrdiff_t>(start),
                         voiced.begin() + static_cast<std::ptrdiff_t>(end), [](bool v) { return v; }))
            continue;
        const auto [low, high] =
            std::minmax_element(frameDecibels_.begin() + static_cast<std::ptrdiff_t>(start),
                                frameDecibels_.begin() + static_cast<std::ptrdiff_t>(end));
        if (*high - *low <= syllableSpreadDecibels)
            return true;
    }
    return false;
}

int SpeechPresence::speechEndMilliseconds() const {
    const std::vector<bool> voiced = voicedFrames();
    std::size_t run = 0;
    std::size_t end = 0;
    // Once a run is long enough, each further voiced frame moves the end along. With frames 10 to
    // 15 voiced and a lone click at 20, the end stays at 16 frames, or 320 ms. The spread of
    // levels is not tested here, so the result can be above 0 although `holdsSpeech` is false.
    for (std::size_t i = 0; i < voiced.size(); ++i) {
        run = voiced[i] ? run + 1 : 0;
        if (run >= static_cast<std::size_t>(minimumVoicedRun))
            end = i + 1;
    }
    return static_cast<int>(end) * frameMilliseconds;
}

int SpeechPresence::voicedMilliseconds() const {
    const auto voiced = voicedFrames();
    return static_cast<int>(std::count(voiced.begin(), voiced.end(), true)) * frameMilliseconds;
}

// Goes through the same checkpoints as audio fed in pieces, because `add` closes frames one by
// one.
bool SpeechPresence::holdsSpeech(std::span<const std::int16_t> samples, int sampleRate) {
    SpeechPresence presence(sampleRate);
    presence.add(samples);
    return presence.holdsSpeech();
}

} // namespace tolvane
