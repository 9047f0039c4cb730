#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "base/Error.h"
#include "base/async/AsyncStream.h"
#include "base/async/Resolution.h"
#include "base/audio/SpeechPresence.h"
#include "model/CapturedAudio.h"
#include "model/DictationRequest.h"
#include "model/ProviderAvailability.h"
#include "model/SpeechPartial.h"
#include "model/SpeechProvider.h"
#include "speech/LocalRuntimeProtocol.h"

class QProcess;

namespace tolvane {

// The processing numbers the runtime reported last; kept for inspection.
struct ParakeetRuntimeDiagnostics {
    double targetPartialCadenceMilliseconds = 1000.0;
    std::optional<std::int64_t> lastProcessedSampleCount;
    std::optional<std::int64_t> lastPendingSampleCount;
    std::optional<double> lastProcessingMilliseconds;
    std::optional<std::string> lastProcessingReason;
    std::optional<std::int64_t> lastFinalizeTailSampleCount;
    std::optional<double> lastFinalizeMilliseconds;

    bool operator==(const ParakeetRuntimeDiagnostics&) const = default;
};

// The program side of the local speech engine: launches the runtime as a child process, loads
// a model into it and runs one dictation at a time over the JSON-lines protocol. On Linux the
// runtime is `tolvane-whisper-runtime.py` running Whisper in its own Python environment, or, where
// that environment is missing, our own `tolvane-speech-runtime` on PocketSphinx. Main thread only.
class ParakeetRuntime final : public QObject {
    Q_OBJECT

public:
    class RuntimeError : public Error {
    public:
        using Error::Error;
    };

    // Where the runtime is: the executable and its one argument. Its models come installed
    // (scripts/install-deps, the PocketSphinx package), so it keeps nothing in the data folder
    // and starts whatever state that folder is in.
    struct Environment {
        QString interpreter;
        QString bridge;
    };
    using EnvironmentResolver = std::function<std::optional<Environment>()>;
    // Why there is no environment, in a sentence without its full stop; empty when unknown.
    using ReasonResolver = std::function<std::string()>;

    static constexpr std::int64_t processingChunkSamples = 16000;
    static constexpr std::chrono::milliseconds defaultBootLimit{10000};
    // Loading tiny.en takes about two seconds here, ten beside a build; a load that has not
    // answered in a minute never will, and would hold back every later take.
    static constexpr std::chrono::milliseconds defaultLoadLimit{60000};
    static constexpr qsizetype errorBufferBytes = 16384;
    static constexpr const char* notInstalledMessage = "The local speech runtime is not installed.";
    static constexpr const char* whisperNotInstalled = "Whisper is not installed";

    // A child that does not say "booted" within `bootLimit` is killed.
    explicit ParakeetRuntime(EnvironmentResolver environment, std::chrono::milliseconds bootLimit = defaultBootLimit,
                             QObject* parent = nullptr);
    ~ParakeetRuntime() override;

    // The Python environment scripts/install-deps makes for Whisper, unless
    // $TOLVANE_WHISPER_RUNTIME names another.
    static constexpr const char* defaultWhisperFolder = "/opt/tolvane/whisper-runtime";
    // The model every Whisper runtime loads: tiny.en, the most accurate one that finishes a
    // ten-second take within a second of release on two cores.
    static constexpr const char* whisperModel = "whisper-tiny.en";

    // The one runtime of the program, created on first use: Whisper's, found anew at each
    // start of its process. PocketSphinx serves the program in process, so where Whisper's
    // environment is missing or gone this runtime has none, and Whisper is unavailable rather
    // than PocketSphinx running under its name.
    static std::shared_ptr<ParakeetRuntime> shared();
    // The runtime of this program: Whisper when its environment is installed, else
    // environmentBeside(the program's folder).
    static std::optional<Environment> installedEnvironment();
    // Whisper from the Python environment in `environmentFolder`, with its runtime script in
    // `programFolder` or `programFolder`/../libexec/tolvane; none when either is missing.
    static std::optional<Environment> whisperEnvironmentBeside(const QString& programFolder,
                                                               const QString& environmentFolder);
    // Why the Whisper environment in `environmentFolder` cannot be trusted, in a sentence: a
    // folder or file on the way to the interpreter and its packages that a group or other users
    // may change, or owned by someone other than root or this user. Empty when it can be.
    static std::string untrustedReason(const QString& environmentFolder);
    // Why Whisper cannot serve on this computer, in a sentence the user can read (it is not
    // installed, or its environment cannot be trusted); empty when it can.
    static std::string whisperUnavailableReason(const QString& programFolder);
    static QString whisperFolder();
    static bool runsWhisper(const Environment& environment);
    // How the Whisper runtime `bridge` is started: isolated, and handed the program's measure of
    // speech so that its quiet is the program's.
    static QStringList whisperArguments(const QString& bridge);
    // What the program's log says about the local runtime it found, in a sentence.
    static std::string describe(const std::optional<Environment>& environment);
    // The engine and model that serve a stored speech model id, as a reader of the log knows
    // them ("Whisper tiny.en", "PocketSphinx"); empty for an id that is no engine of ours.
    static std::string servingName(const std::string& speechModelID);
    // `tolvane-speech-runtime` in `programFolder` (the build folder, a flat install) or in
    // `programFolder`/../libexec/tolvane (an installed layout), on the PocketSphinx model.
    static std::optional<Environment> environmentBeside(const QString& programFolder);

    ProviderAvailability downloadRequirementMessage(const std::string& repository);
    // What the user and the log call the engine this runtime runs: Whisper or PocketSphinx.
    std::string engineName();
    // Why the last resolve found no environment (see setUnavailableReason); empty when unknown.
    const std::string& unavailableReason() const { return unavailableReason_; }
    void setUnavailableReason(ReasonResolver reason) { resolveReason_ = std::move(reason); }
    // Waits are cancellable: a stopped token ends the caller's wait with CancellationError. A
    // preparation belongs to the runtime and goes on when its caller gives up.
    QCoro::Task<void> prepare(std::string repository, std::stop_token token = {});
    QCoro::Task<void> start(std::string repository, DictationRequest request,
                            std::shared_ptr<AsyncStream<SpeechPartial>> partials, std::stop_token token = {});
    QCoro::Task<void> sendAudio(CapturedAudioFrame frame, std::stop_token token = {});
    QCoro::Task<std::string> finalize(std::stop_token token = {});
    void cancel();

    const ParakeetRuntimeDiagnostics& diagnostics() const { return diagnostics_; }
    bool isRunning() const;
    // Where the runtime stands in this take, once it has reported a decode: the audio sent and
    // not yet covered by a decode, the audio all its decodes went through (moves while it
    // works) and its pace lately. None before the first report of a take.
    std::optional<DecodingBacklog> decodingBacklog() const;
    // A runtime that had its model loaded and stopped (killed for taking too long, or crashed)
    // is started and loaded again at once, so the next take does not start cold. Off unless set.
    void setRestartsAfterStop(bool restarts) { restartsAfterStop_ = restarts; }
    void setLoadLimit(std::chrono::milliseconds limit) { loadLimit_ = limit; }

private:
    static QCoro::Task<void> runPreparation(QPointer<ParakeetRuntime> self, std::string repository,
                                            Resolution<void> preparation, std::uint64_t id);
    static QCoro::Task<void> restartAndWarm(QPointer<ParakeetRuntime> self, std::string repository);
    QCoro::Task<void> waitWithin(std::string name, std::chrono::milliseconds limit, std::string failure);
    QCoro::Task<void> ensureProcessRunning(Environment environment);
    void send(const runtime::Command& command);
    // An abandoned session wait ends the child, so its late reply cannot answer a later wait.
    QCoro::Task<void> waitForControlEvent(std::string name, std::stop_token token, bool endChildWhenAbandoned = true);
    void handleOutput(const QByteArray& bytes);
    void handleErrorOutput(const QByteArray& bytes);
    void handle(const runtime::Event& event);
    void resolveControlEvent(const std::string& name);
    void handleTermination(int status);
    void failEverything(const std::exception_ptr& error);
    void killChild();
    // Ends the child for a wait of take `take` given up on, only while it is still that take's
    // child: once a later take has started on it, the late reply is dropped by its session
    // stamp instead, and the later take keeps its child.
    void killChildOfTake(std::uint64_t take, const QProcess* process);
    Environment requireEnvironment();
    // Runs the resolver again (an availability check or a start: where a change would show) and
    // logs the reason it has none once for each change of it.
    std::optional<Environment> refreshEnvironment();

    EnvironmentResolver resolveEnvironment_;
    ReasonResolver resolveReason_;
    std::optional<std::optional<Environment>> resolved_; // none before the first resolve
    std::string unavailableReason_;
    std::chrono::milliseconds bootLimit_;
    QProcess* process_ = nullptr;
    runtime::LineSplitter outputLines_;
    QByteArray errorBuffer_;
    std::optional<std::string> loadedRepository_;
    std::optional<std::string> expectedControlEvent_;
    std::optional<Resolution<void>> controlWait_;
    std::uint64_t controlWaitID_ = 0; // tells an abandoned wait from a newer one
    std::uint64_t finalWaitID_ = 0;
    std::uint64_t preparationID_ = 0;
    std::uint64_t take_ = 0; // counts the takes started, so a wait knows whether its take is the last
    std::map<std::string, int> pendingControlEvents_;
    std::exception_ptr pendingError_;
    std::optional<Resolution<void>> preparation_;
    std::optional<Resolution<std::string>> finalWait_;
    std::shared_ptr<AsyncStream<SpeechPartial>> partialSink_;
    std::int64_t samplesAwaitingProcessing_ = 0;
    std::int64_t trailingQuietSamples_ = 0;
    SpeechPresence speech_; // this take's audio, for how long it has been quiet
    // The session whose replies are heard; a reply stamped with another one is a late answer
    // to an abandoned session and is dropped.
    std::optional<std::string> sessionID_;
    ParakeetRuntimeDiagnostics diagnostics_;
    std::chrono::milliseconds loadLimit_ = defaultLoadLimit;
    bool restartsAfterStop_ = false;
    bool runsWhisper_ = false;
    // This take's progress: samples sent, and what the last "progress" said.
    std::int64_t samplesSent_ = 0;
    std::optional<std::int64_t> decodedSamples_;
    std::int64_t workSamples_ = 0;
    std::optional<double> pace_;
};

} // namespace tolvane
