#include "app/AppEngines.h"

#include "app/AppModel.h"

namespace tolvane {

std::optional<CleanupModelDescriptor> AppEngines::cleanupModelForLevel(CleanupLevel level) const {
    return model_.cleanupModelForLevel(level);
}

void AppEngines::selectSpeechModel(const std::string& modelID) {
    model_.selectSpeechModel(modelID);
}

void AppEngines::setLocalOnly(bool on) {
    model_.setLocalOnly(on);
}

void AppEngines::selectCleanupModel(const std::string& modelID) {
    model_.selectCleanupModel(modelID);
}

void AppEngines::selectCleanupLevel(CleanupLevel level) {
    model_.selectCleanupLevel(level);
}

SpeechModelDescriptor AppEngines::resolvedSpeechModel() const {
    return model_.resolvedSpeechModel();
}

std::optional<SpeechStandIn> AppEngines::speechStandIn() const {
    return model_.speechStandIn();
}

CleanupModelDescriptor AppEngines::resolvedCleanupModel() const {
    return model_.resolvedCleanupModel();
}

bool AppEngines::polishServiceConfigured() const {
    return model_.polishServiceConfigured();
}

std::optional<std::string> AppEngines::unreachableReason(Locality locality) const {
    return model_.unreachableReason(locality);
}

const std::map<std::string, ProviderAvailability>& AppEngines::speechAvailability() const {
    return model_.speechAvailability_;
}

const std::map<std::string, ProviderAvailability>& AppEngines::cleanupAvailability() const {
    return model_.cleanupAvailability_;
}

const std::map<std::string, std::string>& AppEngines::modelSetupStatus() const {
    return model_.modelSetupStatus_;
}

MistralConnectionState AppEngines::mistralConnection() const {
    return model_.mistralConnection_;
}

const std::optional<std::string>& AppEngines::mistralConnectionMessage() const {
    return model_.mistralConnectionMessage_;
}

bool AppEngines::isInstallingAppleSpeechAssets() const {
    return model_.isInstallingAppleSpeechAssets_;
}

std::int64_t AppEngines::availabilityRefreshGeneration() const {
    return model_.availabilityRefreshGeneration_;
}

bool AppEngines::isAvailabilityRefreshRunning() const {
    return model_.availabilityRefreshTask_.has_value();
}

void AppEngines::refreshAvailability() {
    model_.refreshAvailability();
}

bool AppEngines::usesAppleSpeech() const {
    return model_.usesAppleSpeech();
}

bool AppEngines::appleSpeechIsAvailable() const {
    return model_.appleSpeechIsAvailable();
}

void AppEngines::setUpSelectedSpeechModel() {
    model_.setUpSelectedSpeechModel();
}

void AppEngines::enableAppleSpeech() {
    model_.enableAppleSpeech();
}

void AppEngines::requestSpeechRecognitionForAppleSpeech() {
    model_.requestSpeechRecognitionForAppleSpeech();
}

void AppEngines::guideSpeechRecognitionSettings() {
    model_.guideSpeechRecognitionSettings();
}

void AppEngines::installAppleSpeechAssets(bool reportFailure) {
    model_.installAppleSpeechAssets(reportFailure);
}

void AppEngines::cancelAppleSpeechAssetInstall() {
    model_.cancelAppleSpeechAssetInstall();
}

} // namespace tolvane
