#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "model/CleanupLevel.h"
#include "model/ModelDescriptors.h"
#include "model/ProviderAvailability.h"

namespace tolvane {

class AppModel;

// The direct-key engine's connection as last checked; nothing sets it past `notConfigured`
// yet.
enum class MistralConnectionState { notConfigured, checking, connected, failed };

// The chosen on-device speech engine when it cannot serve now: why (a clause that begins with
// its name), and the engine of the fallback order that writes the takes in its place (none
// when no other one can).
struct SpeechStandIn {
    SpeechModelDescriptor chosen;
    std::string reason;
    std::optional<SpeechModelDescriptor> serving;
};

// Which speech and polish engines the user has chosen, at what level, whether each can run
// here, and the setup of the on-device transcriber: AppModel::engines(). The choices live in
// the preferences and the availability in the model; this is the face Settings, the menu
// and onboarding use to read and change them.
class AppEngines final {
public:
    explicit AppEngines(AppModel& model) : model_(model) {}
    AppEngines(const AppEngines&) = delete;
    AppEngines& operator=(const AppEngines&) = delete;

    // ---- Model, level and local-only selection ----
    std::optional<CleanupModelDescriptor> cleanupModelForLevel(CleanupLevel level) const;
    void selectSpeechModel(const std::string& modelID);
    void setLocalOnly(bool on);
    void selectCleanupModel(const std::string& modelID);
    void selectCleanupLevel(CleanupLevel level);
    SpeechModelDescriptor resolvedSpeechModel() const;
    CleanupModelDescriptor resolvedCleanupModel() const;
    // The chosen on-device speech engine when it cannot serve now, why, and what writes the
    // takes in its place: the menu and the Dictation page name what really serves.
    std::optional<SpeechStandIn> speechStandIn() const;
    // Whether this copy's deployment names a polish service (a broker), as Settings shows it.
    // Without one no cloud polish can ever run, whatever Local-only mode or the connection.
    bool polishServiceConfigured() const;
    // Why a model of that locality can never connect from this copy, or none when it can:
    // the menu and Settings show such a model unavailable and do not offer it.
    std::optional<std::string> unreachableReason(Locality locality) const;

    // ---- Availability and on-device transcriber setup ----
    // Observed: Field::speechAvailability, cleanupAvailability, modelSetupStatus,
    // mistralConnection, isInstallingAppleSpeechAssets, availabilityRefreshTask.
    const std::map<std::string, ProviderAvailability>& speechAvailability() const;
    const std::map<std::string, ProviderAvailability>& cleanupAvailability() const;
    const std::map<std::string, std::string>& modelSetupStatus() const;
    MistralConnectionState mistralConnection() const;
    const std::optional<std::string>& mistralConnectionMessage() const;
    bool isInstallingAppleSpeechAssets() const;
    std::int64_t availabilityRefreshGeneration() const;
    bool isAvailabilityRefreshRunning() const;

    void refreshAvailability();
    bool usesAppleSpeech() const;
    bool appleSpeechIsAvailable() const;
    void setUpSelectedSpeechModel();
    void enableAppleSpeech();
    void requestSpeechRecognitionForAppleSpeech();
    void guideSpeechRecognitionSettings();
    void installAppleSpeechAssets(bool reportFailure);
    void cancelAppleSpeechAssetInstall();

private:
    AppModel& model_;
};

} // namespace tolvane
