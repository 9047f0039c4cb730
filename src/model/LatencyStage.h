/*
 * Defines the keys under which latencies are collected and the texts that stand for them in the
 * log. The enum, its description and the text table each list the stages, so a new stage has to be
 * added to all of them, and to the list in `recordDictationLatency` before it is recorded.
 */
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include <boost/describe/enum.hpp>

#include "base/Enum.h"

namespace tolvane {

// The stages of one dictation as the latency log names them, in pipeline order.
enum class LatencyStage {
    // The declaration order is also the sort order of maps keyed by stage.
    firstAudio,
    capture,
    releaseWaitForConnection,
    connect,
    firstPartial,
    audioStop,
    frameDrain,
    providerFinalize,
    asrFinalize,
    // May be the sum of releaseWaitForConnection, audioStop and asrFinalize, so adding up all
    // stages would count that time twice.
    releaseToSpeechFinal,
    cleanup,
    validation,
    insertion,
    releaseToInsert,
    swap,
};
BOOST_DESCRIBE_ENUM(LatencyStage, firstAudio, capture, releaseWaitForConnection, connect, firstPartial,
                    audioStop, frameDrain, providerFinalize, asrFinalize, releaseToSpeechFinal, cleanup,
                    validation, insertion, releaseToInsert, swap)

// The log is read by people and scripts that expect snake case.
template <> struct EnumRawValues<LatencyStage> {
    // The array size is written by hand and must grow with the table.
    static constexpr std::array<std::pair<LatencyStage, std::string_view>, 15> values{{
        {LatencyStage::firstAudio, "first_audio"},
        {LatencyStage::capture, "capture"},
        {LatencyStage::releaseWaitForConnection, "release_wait_for_connection"},
        {LatencyStage::connect, "connect"},
        {LatencyStage::firstPartial, "first_partial"},
        {LatencyStage::audioStop, "audio_stop"},
        {LatencyStage::frameDrain, "frame_drain"},
        {LatencyStage::providerFinalize, "provider_finalize"},
        {LatencyStage::asrFinalize, "asr_finalize"},
        {LatencyStage::releaseToSpeechFinal, "release_to_speech_final"},
        {LatencyStage::cleanup, "cleanup"},
        {LatencyStage::validation, "validation"},
        {LatencyStage::insertion, "insertion"},
        {LatencyStage::releaseToInsert, "release_to_insert"},
        {LatencyStage::swap, "swap"},
    }};
};

} // namespace tolvane
