/*
 * Runs speech recognition in a child process, sending it commands as lines and reading events
 * back. prepare starts the child and loads a model, with concurrent callers sharing one attempt;
 * start, sendAudio and finalize then carry a take and wait for the child's replies. Output passes
 * through handleOutput to handle, which settles the open wait, publishes partial text or records
 * figures. The waits, the sink and the counters are members shared by these methods, so the end of
 * the child fails whatever is open. The runtime can be destroyed during a co_await, which is why
 * coroutines hold a QPointer and test it after resuming.
 */
#include "speech/ParakeetRuntime.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include "base/Log.h"
#include "base/Text.h"
#include "base/async/Cancellation.h"
#include "base/async/TaskHandle.h"
#include "model/WendralError.h"
#include "platform/linux/ChildProcesses.h"
#include "platform/linux/pocketsphinx/PocketSphinxRecognizer.h"
#include "speech/PartialStream.h"

namespace tolvane {

namespace {

const Logger& log() {
    static const Logger logger("local-speech");
    return logger;
}

// At 16 samples per millisecond these are 400 ms of audio waiting to be decoded and 300 ms of
// quiet at its end. sendAudio asks for an early flush only when both are reached.
constexpr std::int64_t quietFlushPendingSamples = 6400;
constexpr std::int64_t quietFlushTrailingSamples = 4800;

// Passes the outcome of one Resolution on to another, failure included. In awaitShared a stop may
// already have settled the target by the time this runs.
template <class T> QCoro::Task<void> forward(Resolution<T> source, Resolution<T> target) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await source.value();
            target.resolve();
        } else {
            target.resolve(co_await source.value());
        }
    } catch (...) {
        target.reject(std::current_exception());
    }
}

// Waits for a shared outcome on the caller's own terms: a stopped token ends this wait only.
QCoro::Task<void> awaitShared(Resolution<void> source, std::stop_token token) {
    // Each caller waits on a Resolution of its own, which the stop callback may reject. Rejecting
    // the source instead would cancel the preparation for everyone else who waits for it.
    Resolution<void> mine;
    std::stop_callback onStop(token, [mine] { mine.reject(std::make_exception_ptr(CancellationError())); });
    TaskHandle::start([source, mine](std::stop_token) { return forward<void>(source, mine); });
    co_await mine.value();
}

} // namespace

ParakeetRuntime::ParakeetRuntime(EnvironmentResolver environment, std::chrono::milliseconds bootLimit, QObject* parent)
    : QObject(parent), resolveEnvironment_(std::move(environment)), bootLimit_(bootLimit) {}

ParakeetRuntime::~ParakeetRuntime() {
    // The child must not outlive us: kill it and reap it, without running our handlers.
    if (process_) {
        // Disconnected first, because waitForFinished emits finished: handleTermination would then
        // run on an object that is being destroyed, and could schedule a restart.
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(3000);
        delete process_;
    }
}

std::shared_ptr<ParakeetRuntime> ParakeetRuntime::shared() {
    static const std::shared_ptr<ParakeetRuntime> runtime = [] {
        // Only Whisper is run here: PocketSphinx serves a take as the on-device engine of its own,
        // so a missing environment shows as Whisper unavailable instead of another engine's rows.
        auto made = std::make_shared<ParakeetRuntime>(
            [] { return whisperEnvironmentBeside(QCoreApplication::applicationDirPath(), whisperFolder()); });
        made->setRestartsAfterStop(true);
        made->setUnavailableReason([] { return whisperUnavailableReason(QCoreApplication::applicationDirPath()); });
        // A runtime that ends while the program quits is not started again.
        if (auto* application = QCoreApplication::instance()) {
            // A shared pointer held by the connection would keep the runtime alive. The runtime is
            // also the connection's context object, so Qt drops the connection when the runtime is
            // destroyed.
            ParakeetRuntime* raw = made.get();
            QObject::connect(application, &QCoreApplication::aboutToQuit, raw,
                             [raw] { raw->setRestartsAfterStop(false); });
        }
        return made;
    }();
    return runtime;
}

std::optional<ParakeetRuntime::Environment> ParakeetRuntime::installedEnvironment() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    // Whisper comes first; PocketSphinx is looked for only when no usable Whisper environment was
    // found.
    if (auto whisper = whisperEnvironmentBeside(programFolder, whisperFolder()))
        return whisper;
    return environmentBeside(programFolder);
}

QString ParakeetRuntime::whisperFolder() {
    const QString chosen = qEnvironmentVariable("TOLVANE_WHISPER_RUNTIME");
    return chosen.isEmpty() ? QString::fromLatin1(defaultWhisperFolder) : chosen;
}

std::optional<ParakeetRuntime::Environment> ParakeetRuntime::whisperEnvironmentBeside(const QString& programFolder,
                                                                                      const QString& environmentFolder) {
    // An empty environment folder would make the path below "/bin/python3", the system's
    // interpreter instead of one inside an environment.
    if (programFolder.isEmpty() || environmentFolder.isEmpty())
        return std::nullopt;
    const QFileInfo interpreter(environmentFolder + "/bin/python3");
    if (!interpreter.isFile() || !interpreter.isExecutable())
        return std::nullopt;
    // Told by the runtime that looked for it, once for each change (refreshEnvironment).
    if (!untrustedReason(environmentFolder).empty())
        return std::nullopt;
    Environment environment;
    // Not canonical: the environment's python3 is a link to the system's, and only called by
    // this name does it run inside the environment.
    environment.interpreter = interpreter.absoluteFilePath();
    // The script may lie beside the program or in libexec: for a program in /usr/bin the second
    // candidate is /usr/libexec/tolvane/tolvane-whisper-runtime.py. The first one that exists is
    // taken.
    for (const QString& candidate : {programFolder + "/tolvane-whisper-runtime.py",
                                     programFolder + "/../libexec/tolvane/tolvane-whisper-runtime.py"}) {
        if (QFileInfo(candidate).isFile()) {
            environment.bridge = QFileInfo(candidate).canonicalFilePath();
            break;
        }
    }
    if (environment.bridge.isEmpty())
        return std::nullopt;
    return environment;
}

std::string ParakeetRuntime::untrustedReason(const QString& environmentFolder) {
    // Whoever may change these may run their code as this user: the folders from the root down
    // to the environment, the environment's own folders, its configuration and interpreter.
    QStringList paths;
    const QString folder = QFileInfo(environmentFolder).absoluteFilePath();
    // For /opt/a/env this collects "/", "/opt" and "/opt/a", in that order because each parent is
    // prepended. The parent of "/" is "/" again, so the test inside the loop is what ends it.
    for (QString up = QFileInfo(folder).absolutePath(); ; up = QFileInfo(up).absolutePath()) {
        paths.prepend(up);
        if (up == QLatin1String("/") || up.isEmpty())
            break;
    }
    paths << folder << folder + "/pyvenv.cfg" << folder + "/bin" << folder + "/bin/python3" << folder + "/lib";
    // The folder's name carries the Python version, so it is matched by pattern, and each match is
    // checked together with its site-packages.
    for (const QString& libFolder : QDir(folder + "/lib").entryList({"python3*"}, QDir::Dirs | QDir::NoDotAndDotDot))
        paths << folder + "/lib/" + libFolder << folder + "/lib/" + libFolder + "/site-packages";
    const uid_t me = ::getuid();
    for (const QString& path : paths) {
        struct stat status {};
        // Followed through links: the interpreter is a link to the system's.
        if (::stat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        // A parent such as /tmp is writable by everyone, but its sticky bit keeps other users from
        // renaming or deleting entries they do not own. The exception stops at the environment's
        // own folders, where a file merely added could be run.
        const bool sharedFolder = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 && !path.startsWith(folder);
        if (status.st_uid != 0 && status.st_uid != me)
            return "Whisper is not used: " + path.toStdString() +
                   " belongs to another user, who could change the code it runs.";
        // Mode 0755 passes, while 0775 is refused for its group write bit alone.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sharedFolder)
            return "Whisper is not used: " + path.toStdString() +
                   " can be changed by other users, who could change the code it runs.";
    }
    return {};
}

std::string ParakeetRuntime::whisperUnavailableReason(const QString& programFolder) {
    const QString folder = whisperFolder();
    // The first obstacle found is the one reported: without an interpreter its ownership does not
    // matter, and the missing script is named only after the environment itself has passed.
    if (!QFileInfo(folder + "/bin/python3").isExecutable())
        return whisperNotInstalled;
    if (std::string reason = untrustedReason(folder); !reason.empty())
        return reason;
    if (!whisperEnvironmentBeside(programFolder, folder))
        return "Whisper's runtime script is missing beside the program";
    return {};
}

bool ParakeetRuntime::runsWhisper(const Environment& environment) {
    // The bridge path doubles as the mark of the engine: the script for Whisper, the model folder
    // for PocketSphinx. Renaming the script means changing this test and the two candidates in
    // whisperEnvironmentBeside.
    return environment.bridge.endsWith(QLatin1String("/tolvane-whisper-runtime.py"));
}

// Turns a model id into the name of the engine that serves it, or an empty string for an id not
// served here. For the local one it cuts the 8 characters of "whisper-" off whisperModel, so
// "whisper-tiny.en" would read "Whisper tiny.en"; the cut does not test the prefix, so the
// constant has to begin with it.
std::string ParakeetRuntime::servingName(const std::string& speechModelID) {
    // The stored ids are the design's catalogue's, kept for stored preferences and rows; the
    // local one is served by the Whisper model every runtime of ours loads.
    if (speechModelID == "local.parakeet-mlx-0.6b-v2")
        return std::string("Whisper ") + (std::string(whisperModel).substr(std::string("whisper-").size()));
    if (speechModelID == "apple.speech-transcriber")
        return "PocketSphinx";
    return {};
}

std::string ParakeetRuntime::describe(const std::optional<Environment>& environment) {
    if (environment && runsWhisper(*environment))
        return "local speech runtime: Whisper tiny.en from " + environment->interpreter.toStdString();
    const std::string untrusted = QFileInfo(whisperFolder() + "/bin/python3").exists()
                                      ? untrustedReason(whisperFolder())
                                      : std::string();
    // The sentences of untrustedReason end in a full stop. Its last character is cut so that the
    // text can go on: "the code it runs." becomes "the code it runs; so Whisper is unavailable".
    const std::string missing =
        untrusted.empty() ? "Whisper is not installed in " + whisperFolder().toStdString() +
                                " (scripts/install-deps installs it), so "
                          : untrusted.substr(0, untrusted.size() - 1) + "; so ";
    // The shared runtime runs Whisper only; PocketSphinx serves as the on-device engine itself.
    return missing + "Whisper is unavailable and PocketSphinx serves on-device speech";
}

std::optional<ParakeetRuntime::Environment> ParakeetRuntime::environmentBeside(const QString& programFolder) {
    if (programFolder.isEmpty())
        return std::nullopt;
    Environment environment;
    for (const QString& candidate : {programFolder + "/tolvane-speech-runtime",
                                     programFolder + "/../libexec/tolvane/tolvane-speech-runtime"}) {
        const QFileInfo file(candidate);
        if (file.isFile() && file.isExecutable()) {
            environment.interpreter = file.canonicalFilePath();
            break;
        }
    }
    if (environment.interpreter.isEmpty())
        return std::nullopt;
    // There is no script in this case: the bridge carries the model folder, which
    // ensureProcessRunning passes to the program as its only argument.
    environment.bridge = QString::fromStdString(PocketSphinxRecognizer::defaultModelFolder().string());
    if (!QFileInfo(environment.bridge).isDir())
        return std::nullopt;
    return environment;
}

// Looks for the environment anew on each call, so an installation made while the program runs is
// noticed. resolved_ is an optional inside an optional: the outer one says that a search was made,
// the inner one whether it found anything.
std::optional<ParakeetRuntime::Environment> ParakeetRuntime::refreshEnvironment() {
    resolved_ = resolveEnvironment_();
    // The reason is asked for only when nothing was found. Success stores an empty reason, so a
    // fault that returns after a repair is logged again.
    std::string reason = *resolved_ || !resolveReason_ ? std::string() : resolveReason_();
    if (!reason.empty() && reason != unavailableReason_)
        log().error(reason);
    unavailableReason_ = std::move(reason);
    return *resolved_;
}

// Searches only if no search was made yet, because the name is also needed in error messages and
// on each event of some kinds. With no environment found, the name is Whisper.
std::string ParakeetRuntime::engineName() {
    if (!resolved_)
        refreshEnvironment();
    const auto& found = *resolved_;
    return found && !runsWhisper(*found) ? "PocketSphinx" : "Whisper";
}

QStringList ParakeetRuntime::whisperArguments(const QString& bridge) {
    // Isolated: no PYTHONPATH, no user site-packages, not the script's folder first on the path,
    // so nothing outside the environment runs inside it.
    return {"-I", bridge, "--speech-measure", QString::fromStdString(SpeechPresence::commandLineArgument())};
}

bool ParakeetRuntime::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

std::optional<DecodingBacklog> ParakeetRuntime::decodingBacklog() const {
    // Empty until the child has sent its first progress figure for the take, since start clears
    // the count.
    if (!decodedSamples_)
        return std::nullopt;
    // There are 16 samples to a millisecond. With 48000 samples sent and 32000 decoded, 16000
    // remain, which is 1000 ms; a reported count of 60000 is held to 48000 and leaves 0.
    const auto milliseconds = [](std::int64_t samples) { return std::chrono::milliseconds(samples / 16); };
    DecodingBacklog backlog;
    // Figures from another process: a count it cannot have reached is held to what it can.
    backlog.unprocessedAudio =
        milliseconds(samplesSent_ - std::clamp<std::int64_t>(*decodedSamples_, 0, samplesSent_));
    backlog.decodedAudio = milliseconds(std::max<std::int64_t>(workSamples_, 0));
    backlog.pace = pace_;
    return backlog;
}

ProviderAvailability ParakeetRuntime::downloadRequirementMessage(const std::string&) {
    // PocketSphinx's model comes with its package: there is nothing to download.
    if (!refreshEnvironment())
        return ProviderAvailability::requiresConfiguration();
    return ProviderAvailability::available();
}

ParakeetRuntime::Environment ParakeetRuntime::requireEnvironment() {
    const auto environment = refreshEnvironment();
    if (!environment)
        throw RuntimeError(notInstalledMessage);
    return *environment;
}

QCoro::Task<void> ParakeetRuntime::prepare(std::string repository, std::stop_token token) {
    QPointer<ParakeetRuntime> self(this);
    // The loop comes round again because the attempt it joined may have loaded another model: a
    // caller who wants B while A is loading waits for A, sees that loadedRepository_ is not B, and
    // starts a load of its own. A failed attempt leaves the loop by its exception.
    for (;;) {
        if (!self)
            throw CancellationError();
        if (self->loadedRepository_ == repository)
            co_return;
        // A preparation that fails at once has settled and cleared itself before start returns.
        Resolution<void> current;
        if (self->preparation_) {
            current = *self->preparation_;
        } else {
            // Stored before the task starts. Assigned afterwards, it could put back an attempt
            // that is already over, and later callers would join that one.
            self->preparation_ = current;
            const std::uint64_t id = ++self->preparationID_;
            TaskHandle::start([self, repository, current, id](std::stop_token) {
                return runPreparation(self, repository, current, id);
            });
        }
        co_await awaitShared(current, token);
    }
}

QCoro::Task<void> ParakeetRuntime::runPreparation(QPointer<ParakeetRuntime> self, std::string repository,
                                                  Resolution<void> preparation, std::uint64_t id) {
    try {
        if (!self)
            throw CancellationError();
        const Environment environment = self->requireEnvironment();
        co_await self->ensureProcessRunning(environment);
        if (!self)
            co_return;
        runtime::Command load;
        load.command = "load";
        load.repository = repository;
        self->send(load);
        // The failure text uses seconds when they come out whole: 90000 ms reads "90 s.", 1500 ms
        // reads "1500 ms."
        const std::chrono::milliseconds limit = self->loadLimit_;
        // The task is made in a statement of its own: GCC 12 destroys the arguments of a
        // coroutine called inside a co_await expression twice.
        QCoro::Task<void> loading = self->waitWithin(
            "ready", limit,
            self->engineName() + " did not load its model within " +
                (limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s."
                                           : std::to_string(limit.count()) + " ms."));
        co_await std::move(loading);
        if (!self)
            co_return;
        // Set before the preparation resolves, because a resumed waiter goes back to the top of
        // the loop in prepare and would load the model again if it did not find the name there.
        self->loadedRepository_ = repository;
        // waitWithin or failEverything may have removed this attempt already, and a newer one may
        // have taken its place. The id keeps this one from clearing its successor.
        if (self->preparationID_ == id)
            self->preparation_.reset();
        preparation.resolve();
    } catch (...) {
        if (self && self->preparationID_ == id)
            self->preparation_.reset();
        preparation.reject(std::current_exception());
    }
}

QCoro::Task<void> ParakeetRuntime::restartAndWarm(QPointer<ParakeetRuntime> self, std::string repository) {
    if (!self)
        co_return;
    log().info("Starting the local speech runtime again after it stopped, and loading its model");
    try {
        QCoro::Task<void> preparing = self->prepare(repository);
        co_await std::move(preparing);
    } catch (const std::exception& error) {
        // Nobody awaits this task, so the failure is only logged; the next call to prepare makes a
        // new attempt.
        log().error("The local speech runtime could not be started again: " + std::string(error.what()));
    }
}

// Waits for a control event under a time limit. The timer stops the token, which ends the wait as
// a cancellation, and timedOut tells that case from other cancellations, so only a real timeout
// becomes a RuntimeError and kills the child.
QCoro::Task<void> ParakeetRuntime::waitWithin(std::string name, std::chrono::milliseconds limit, std::string failure) {
    QPointer<ParakeetRuntime> self(this);
    std::stop_source stop;
    auto timedOut = std::make_shared<bool>(false);
    QTimer::singleShot(limit, this, [stop, timedOut]() mutable {
        if (!stop.stop_requested()) {
            *timedOut = true;
            stop.request_stop();
        }
    });
    try {
        // The false keeps waitForControlEvent from killing the child itself. The handler below
        // does it, but only after the preparation was rejected with the timeout's own message.
        co_await waitForControlEvent(name, stop.get_token(), false);
    } catch (const CancellationError&) {
        if (!*timedOut || !self)
            throw;
        log().error(failure);
        const auto error = std::make_exception_ptr(RuntimeError(failure));
        // Everyone waiting for this preparation learns why before the child's end is reported.
        if (self->preparation_)
            std::exchange(self->preparation_, std::nullopt)->reject(error);
        self->killChild();
        std::rethrow_exception(error);
    }
    stop.request_stop(); // disarms the timer
}

QCoro::Task<void> ParakeetRuntime::ensureProcessRunning(Environment environment) {
    if (isRunning())
        co_return;
    QPointer<ParakeetRuntime> self(this);
    // An ended process can still be stored here: a launch that fails emits errorOccurred but not
    // finished, so handleTermination has not cleared it.
    if (process_) {
        process_->disconnect(this);
        process_->deleteLater();
    }
    process_ = new QProcess(this);
    QProcess* process = process_;
    // Half a line left by the last child must not be joined to the first output of this one.
    outputLines_.clear();
    errorBuffer_.clear();
    Resolution<void> launched;
    // The handlers are connected before process->start, so that no signal of the launch is missed.
    connect(process, &QProcess::started, this, [launched]() mutable { launched.resolve(); });
    connect(process, &QProcess::errorOccurred, this, [process, launched](QProcess::ProcessError error) {
        // Only a failed launch matters here; a child that crashes later is reported through
        // finished.
        if (error == QProcess::FailedToStart)
            launched.reject(std::make_exception_ptr(
                RuntimeError("The local speech runtime could not be launched: " + process->errorString().toStdString())));
    });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { handleOutput(process->readAllStandardOutput()); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { handleErrorOutput(process->readAllStandardError()); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        // The end of a process that has since been replaced must not fail the waits of the new
        // one.
        if (process == process_)
            handleTermination(exitCode);
    });
    runsWhisper_ = runsWhisper(environment);
    endsWithThisProgram(*process);
    process->start(environment.interpreter, runsWhisper_ ? whisperArguments(environment.bridge)
                                                         : QStringList{environment.bridge});
    // The started signal says only that the program was launched. That it is ready for commands is
    // known from its own "booted" event, awaited below.
    co_await launched.value();
    if (!self)
        throw CancellationError();

    // A child that never says "booted" is killed, so a broken install cannot hang a dictation.
    QCoro::Task<void> booting = self->waitWithin(
        "booted", self->bootLimit_,
        "The local speech runtime did not start within " + std::to_string(self->bootLimit_.count()) + " ms");
    co_await std::move(booting);
}

void ParakeetRuntime::send(const runtime::Command& command) {
    if (!isRunning())
        throw RuntimeError(engineName() + " is not running");
    const QByteArray line = runtime::encodeLine(command);
    // QProcess buffers what is written, so a full count means that Qt took the line, not that the
    // child has read it.
    if (process_->write(line) != line.size())
        throw RuntimeError("The local speech runtime did not take a command");
}

void ParakeetRuntime::killChild() {
    if (!process_)
        return;
    process_->kill();
    process_->waitForFinished(3000); // reaps it, and runs handleTermination
}

void ParakeetRuntime::killChildOfTake(std::uint64_t take, const QProcess* process) {
    // An abandoned wait may resume after another take or another child has begun. Both the take
    // number and the process must still match, or the newer one would be killed for the older
    // one's sake.
    if (take == take_ && process && process == process_)
        killChild();
}

QCoro::Task<void> ParakeetRuntime::waitForControlEvent(std::string name, std::stop_token token,
                                                      bool endChildWhenAbandoned) {
    // An error that arrived while no control wait was open is thrown to the next one. The exchange
    // empties the slot, so it is thrown once.
    if (pendingError_)
        std::rethrow_exception(std::exchange(pendingError_, nullptr));
    // The child may answer before anyone waits, so early events are counted by name: two early
    // "audio_processed" events satisfy two waits, and the entry is removed at zero.
    if (auto it = pendingControlEvents_.find(name); it != pendingControlEvents_.end()) {
        if (--it->second == 0)
            pendingControlEvents_.erase(it);
        co_return;
    }
    QPointer<ParakeetRuntime> self(this);
    Resolution<void> wait;
    // There is one slot for a control wait. A second wait begun while one is open would take its
    // place, so callers have to wait one after the other.
    expectedControlEvent_ = name;
    controlWait_ = wait;
    // After the suspension the id tells whether the slot still holds this wait or a later one. The
    // take and the process are noted now for the same comparison in killChildOfTake.
    const std::uint64_t id = ++controlWaitID_;
    const std::uint64_t take = take_;
    const QProcess* process = process_;
    std::stop_callback onStop(token, [wait] { wait.reject(std::make_exception_ptr(CancellationError())); });
    try {
        co_await wait.value();
    } catch (const CancellationError&) {
        // An abandoned wait would leave the child's reply to a later wait: start afresh instead.
        if (self && self->controlWait_ && self->controlWaitID_ == id) {
            self->controlWait_.reset();
            if (endChildWhenAbandoned)
                self->killChildOfTake(take, process);
        }
        throw;
    }
}

void ParakeetRuntime::handleOutput(const QByteArray& bytes) {
    // A read from a pipe can end in the middle of a line, so the bytes pass through outputLines_
    // and are decoded line by line. A line that does not decode to an event is passed over.
    outputLines_.push(
        bytes,
        [this](QByteArray line) {
            if (auto event = runtime::decodeEvent(std::string_view(line.constData(), line.size())))
                handle(*event);
        },
        [](qsizetype dropped) {
            log().error("Dropped a line of " + std::to_string(dropped) + " bytes from the local speech runtime");
        });
}

void ParakeetRuntime::handleErrorOutput(const QByteArray& bytes) {
    errorBuffer_.append(bytes);
    // Drops the oldest bytes, since the cause of a crash tends to be printed last. With a limit of
    // 10 and 13 bytes held, the first 3 go.
    if (errorBuffer_.size() > errorBufferBytes)
        errorBuffer_.remove(0, errorBuffer_.size() - errorBufferBytes);
}

void ParakeetRuntime::handle(const runtime::Event& event) {
    // An event that names no session passes. After cancel has cleared sessionID_, each event that
    // does name one is dropped here, which keeps late text of a cancelled take from being used.
    if (event.sessionID && event.sessionID != sessionID_) {
        log().info("Dropped a late \"" + event.event + "\" of an ended session from the local speech runtime");
        return;
    }
    if (event.event == "partial") {
        if (event.text && partialSink_)
            publishPartial(*partialSink_,
                           SpeechPartial{*event.text, false, ContinuousClock::now(), event.decodedSampleCount});
    } else if (event.event == "final") {
        diagnostics_.lastFinalizeTailSampleCount = event.tailSampleCount;
        diagnostics_.lastFinalizeMilliseconds = event.finalizationMilliseconds;
        // A -1 in the log stands for a figure that the child did not send.
        log().info("stage=finalize tail_samples=" + std::to_string(event.tailSampleCount.value_or(-1)) +
                   " ms=" + std::to_string(event.finalizationMilliseconds.value_or(-1.0)));
        if (finalWait_)
            std::exchange(finalWait_, std::nullopt)->resolve(event.text.value_or(""));
    } else if (event.event == "audio_processed") {
        diagnostics_.lastProcessedSampleCount = event.sampleCount;
        diagnostics_.lastPendingSampleCount = event.pendingSampleCount;
        diagnostics_.lastProcessingMilliseconds = event.processingMilliseconds;
        diagnostics_.lastProcessingReason = event.reason;
        // One per second of audio: worth reading only while looking into a fault.
        if (Logger::debugEnabled())
            log().debug("stage=partial reason=" + event.reason.value_or("unknown") +
                        " samples=" + std::to_string(event.sampleCount.value_or(-1)) +
                        " pending=" + std::to_string(event.pendingSampleCount.value_or(-1)) +
                        " ms=" + std::to_string(event.processingMilliseconds.value_or(-1.0)));
        resolveControlEvent(event.event);
    } else if (event.event == "progress") {
        // A figure left out of the event keeps its last value.
        if (event.decodedSampleCount)
            decodedSamples_ = *event.decodedSampleCount;
        if (event.workSampleCount)
            workSamples_ = *event.workSampleCount;
        if (event.pace)
            pace_ = *event.pace;
    } else if (event.event == "error") {
        // The user reads one short sentence; whatever the runtime said in full is for the log.
        const std::string said = event.message.value_or("");
        if (!said.empty())
            log().error(engineName() + " reported: " + said);
        const auto error = std::make_exception_ptr(EngineReportedError(engineName(), said));
        // An open control wait gets the error at once; otherwise it is kept for the next one. The
        // final wait and the partial stream are told separately, because neither passes through
        // waitForControlEvent.
        if (controlWait_)
            std::exchange(controlWait_, std::nullopt)->reject(error);
        else
            pendingError_ = error;
        if (finalWait_)
            std::exchange(finalWait_, std::nullopt)->reject(error);
        if (partialSink_)
            partialSink_->finishWithError(error);
    } else {
        resolveControlEvent(event.event);
    }
}

void ParakeetRuntime::resolveControlEvent(const std::string& name) {
    if (expectedControlEvent_ == name) {
        expectedControlEvent_.reset();
        if (controlWait_)
            std::exchange(controlWait_, std::nullopt)->resolve();
        return;
    }
    // Nobody expects this event yet, so it is counted for a later wait; dropped, it would leave
    // that wait without its answer.
    ++pendingControlEvents_[name];
}

// Each member is emptied before its outcome is settled, so code resumed by the settlement finds
// the slot free and can start anew without having its own wait cleared afterwards.
void ParakeetRuntime::failEverything(const std::exception_ptr& error) {
    if (controlWait_)
        std::exchange(controlWait_, std::nullopt)->reject(error);
    if (finalWait_)
        std::exchange(finalWait_, std::nullopt)->reject(error);
    if (partialSink_)
        std::exchange(partialSink_, nullptr)->finishWithError(error);
    if (preparation_)
        std::exchange(preparation_, std::nullopt)->reject(error);
}

void ParakeetRuntime::handleTermination(int status) {
    // What the child wrote just before it ended may still be unread, and can be fetched only while
    // process_ is set.
    if (process_)
        handleErrorOutput(process_->readAllStandardError());
    // The text may begin in the middle of a character, because handleErrorOutput cuts by bytes;
    // hence the repair before it is logged.
    const std::string detail = text::trimmed(text::repairedUtf8(errorBuffer_.toStdString()));
    std::string logged = "The local speech runtime (" + engineName() + ") stopped with status " + std::to_string(status);
    if (!detail.empty())
        logged += ": " + detail;
    log().error(logged);
    // Its last words can run to pages of traceback: the user reads a sentence, the log the rest.
    failEverything(std::make_exception_ptr(
        EngineReportedError(engineName(), "It stopped with status " + std::to_string(status) +
                                              (detail.empty() ? std::string() : "; the details are in the log"))));
    // Copied before the reset below. It is empty for a child that ended before its model was
    // loaded, and then no restart follows, so an installation that fails at boot is not started
    // over and over.
    const std::optional<std::string> wasLoaded = loadedRepository_;
    // This runs inside the process's own finished signal, so its deletion is left to the event
    // loop.
    if (process_)
        process_->deleteLater();
    process_ = nullptr;
    errorBuffer_.clear();
    loadedRepository_.reset();
    expectedControlEvent_.reset();
    pendingControlEvents_.clear();
    samplesAwaitingProcessing_ = 0;
    trailingQuietSamples_ = 0;
    pendingError_ = nullptr;
    // Killed for a finish that stopped moving, or crashed: the next take should find it ready.
    if (restartsAfterStop_ && wasLoaded) {
        QPointer<ParakeetRuntime> self(this);
        const std::string repository = *wasLoaded;
        // The restart waits for a fresh turn of the event loop, so it does not begin inside the
        // finished signal or the killChild call that led here.
        QTimer::singleShot(0, this, [self, repository] {
            TaskHandle::start([self, repository](std::stop_token) { return restartAndWarm(self, repository); },
                              "local speech runtime restart");
        });
    }
}

QCoro::Task<void> ParakeetRuntime::start(std::string repository, DictationRequest request,
                                         std::shared_ptr<AsyncStream<SpeechPartial>> partials, std::stop_token token) {
    QPointer<ParakeetRuntime> self(this);
    co_await prepare(repository, token);
    if (!self)
        throw CancellationError();
    // What an earlier session left behind must not answer this one's waits.
    self->pendingControlEvents_.clear();
    self->pendingError_ = nullptr;
    self->partialSink_ = std::move(partials);
    self->samplesAwaitingProcessing_ = 0;
    self->trailingQuietSamples_ = 0;
    self->speech_ = SpeechPresence();
    self->diagnostics_ = {};
    self->samplesSent_ = 0;
    self->decodedSamples_.reset();
    self->workSamples_ = 0;
    self->pace_.reset();
    runtime::Command start;
    start.command = "start";
    start.sessionID = request.sessionID.toString();
    // A new number makes killChildOfTake ignore the waits that earlier takes left behind.
    ++self->take_;
    // Set before the wait below gives control back to the event loop, so that this session's first
    // events pass the check in handle.
    self->sessionID_ = start.sessionID;
    start.processingChunkSamples = processingChunkSamples;
    self->send(start);
    co_await self->waitForControlEvent("started", token);
}

QCoro::Task<void> ParakeetRuntime::sendAudio(CapturedAudioFrame frame, std::stop_token token) {
    // The command carries bare samples without their format, so audio at 44.1 kHz would be decoded
    // at the wrong speed. The counts of 16 samples per millisecond rest on this check too.
    if (frame.sampleRate != 16000 || frame.channelCount != 1)
        throw WendralError::audioCaptureFailed(engineName() + " requires 16 kHz mono audio");
    QPointer<ParakeetRuntime> self(this);
    runtime::Command audio;
    audio.command = "audio";
    audio.pcm16 = frame.pcm16LittleEndian.toBase64().toStdString();
    send(audio);
    samplesAwaitingProcessing_ += frame.sampleCount;
    samplesSent_ += frame.sampleCount;
    // Quiet by the program's measure of speech, against the room's own level.
    speech_.addBytes(std::span(reinterpret_cast<const std::uint8_t*>(frame.pcm16LittleEndian.constData()),
                               static_cast<std::size_t>(frame.pcm16LittleEndian.size())));
    // Quiet that was already decoded does not count: 500 ms of it is 8000 samples, but with only
    // 3200 samples waiting the value is held to 3200.
    trailingQuietSamples_ = std::min<std::int64_t>(
        static_cast<std::int64_t>(speech_.trailingQuietMilliseconds()) * 16, samplesAwaitingProcessing_);
    // One "audio_processed" is awaited for each whole chunk. With two and a half chunks waiting
    // the loop runs twice and leaves half a chunk, and the wait holds the sender back until the
    // child has caught up.
    while (self && self->samplesAwaitingProcessing_ >= processingChunkSamples) {
        co_await self->waitForControlEvent("audio_processed", token);
        if (!self)
            throw CancellationError();
        self->samplesAwaitingProcessing_ -= processingChunkSamples;
        self->trailingQuietSamples_ = std::min(self->trailingQuietSamples_, self->samplesAwaitingProcessing_);
    }
    if (!self)
        throw CancellationError();
    // The last condition demands something besides quiet: 8000 waiting samples that end in 4800
    // quiet ones are flushed, while 8000 samples that are all quiet are left waiting.
    if (self->samplesAwaitingProcessing_ >= quietFlushPendingSamples &&
        self->trailingQuietSamples_ >= quietFlushTrailingSamples &&
        self->trailingQuietSamples_ < self->samplesAwaitingProcessing_) {
        runtime::Command flush;
        flush.command = "flush";
        flush.reason = "quiet";
        self->send(flush);
        co_await self->waitForControlEvent("audio_processed", token);
        if (self) {
            self->samplesAwaitingProcessing_ = 0;
            self->trailingQuietSamples_ = 0;
        }
    }
}

QCoro::Task<std::string> ParakeetRuntime::finalize(std::stop_token token) {
    QPointer<ParakeetRuntime> self(this);
    // A remainder shorter than a chunk is not answered by itself, so it is flushed and awaited
    // first, and "finalize" is sent when no audio is left waiting.
    if (samplesAwaitingProcessing_ >= 1) {
        runtime::Command flush;
        flush.command = "flush";
        flush.reason = "release";
        send(flush);
        co_await waitForControlEvent("audio_processed", token);
        if (!self)
            throw CancellationError();
        self->samplesAwaitingProcessing_ = 0;
        self->trailingQuietSamples_ = 0;
    }
    Resolution<std::string> wait;
    // In place before the command goes out, so the reply or a failure of the child finds a wait to
    // settle.
    self->finalWait_ = wait;
    const std::uint64_t id = ++self->finalWaitID_;
    const std::uint64_t take = self->take_;
    const QProcess* process = self->process_;
    try {
        self->send(runtime::Command{"finalize", {}, {}, {}, {}, {}, {}});
    } catch (...) {
        // A command that was not sent gets no reply, so the slot is freed before the error goes on
        // to the caller.
        self->finalWait_.reset();
        throw;
    }
    // If the token is already stopped, the callback runs right here and the wait below throws at
    // once. By then "finalize" has been sent, so the handler has to deal with a busy child.
    std::stop_callback onStop(token, [wait] { wait.reject(std::make_exception_ptr(CancellationError())); });
    std::string text;
    try {
        text = co_await wait.value();
    } catch (const CancellationError&) {
        // The slot still holds this wait, so the child has not answered. It is killed instead of
        // being left at work on a text nobody awaits, and handleTermination brings up a new one
        // where restarts are enabled.
        if (self && self->finalWait_ && self->finalWaitID_ == id) {
            self->finalWait_.reset();
            self->killChildOfTake(take, process);
        }
        throw;
    }
    if (self) {
        try {
            self->send(runtime::Command{"release", {}, {}, {}, {}, {}, {}});
        } catch (const std::exception&) {
            // The transcript is safe; a child that cannot take "release" is found out next time.
        }
        self->samplesAwaitingProcessing_ = 0;
        self->trailingQuietSamples_ = 0;
    }
    // The text is already in hand, so it is returned even if the runtime was destroyed during the
    // wait.
    co_return text;
}

void ParakeetRuntime::cancel() {
    try {
        send(runtime::Command{"cancel", {}, {}, {}, {}, {}, {}});
    } catch (const std::exception&) {
        // Nothing runs that could hear it.
    }
    // Done whether or not the command could be sent: the next take starts from an empty state, and
    // handle has no sink left to publish to.
    partialSink_.reset();
    sessionID_.reset();
    samplesAwaitingProcessing_ = 0;
    trailingQuietSamples_ = 0;
}

} // namespace tolvane
