#pragma once

#include "polish/CleanupProviderFactory.h"
#include "speech/SpeechProviderFactory.h"

namespace tolvane {

// The service that will measure model calibrations: each selected speech model, cleanup model
// and level over one recorded reading, into ModelCalibrationResult records. It keeps copies of
// the application's two provider factories, so it makes its engines exactly as dictation does.
// Measuring needs a live development setup (a reading recorded at the microphone, signed-in
// cloud engines), so nothing here starts a measurement yet: the runner only holds what a
// measurement will need. The output validator is pure functions and needs no instance.
// The application keeps one for its lifetime; it is not copied.
class ModelCalibrationRunner {
public:
    ModelCalibrationRunner(SpeechProviderFactory speechFactory, CleanupProviderFactory cleanupFactory)
        : speechFactory_(std::move(speechFactory)), cleanupFactory_(std::move(cleanupFactory)) {}
    ModelCalibrationRunner(const ModelCalibrationRunner&) = delete;
    ModelCalibrationRunner& operator=(const ModelCalibrationRunner&) = delete;

    const SpeechProviderFactory& speechFactory() const { return speechFactory_; }
    const CleanupProviderFactory& cleanupFactory() const { return cleanupFactory_; }

private:
    SpeechProviderFactory speechFactory_;
    CleanupProviderFactory cleanupFactory_;
};

} // namespace tolvane
