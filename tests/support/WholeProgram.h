#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tolvane::testing {

// A finished onboarding (no tutorial window) and the on-device engine: no network anywhere,
// so no polish model can serve Ultra or Edit selection.
inline const std::map<std::string, std::string> newUser = {
    {"onboardingCompletedVersion", "3"},
    {"speechModel", "\"apple.speech-transcriber\""},
    {"speechRecognitionConsent", "true"},
};

// The built `tolvane` program as a new user starts it: fresh XDG folders of its own, the
// preferences a test hands in, the desktop and sound server of the wrapper scripts
// (scripts/with-desktop, scripts/with-pulseaudio). What a test checks is read from outside,
// as a user or a support engineer would see it: the history database's rows, the sound
// server's capture streams, the windows on screen, the accessibility bus.
class WholeProgram {
public:
    enum class Keyring {
        // A new user's unlocked login keyring: keys are made without a word from anyone.
        unlocked,
        // No keyring yet: making the program's keys opens the desktop's "new keyring" prompt,
        // which nobody here answers.
        promptingForANewOne,
    };

    // `preferences`: keys and JSON values written to the preferences file before the start.
    WholeProgram(QString program, std::map<std::string, std::string> preferences,
                 Keyring keyring = Keyring::unlocked);
    ~WholeProgram();
    WholeProgram(const WholeProgram&) = delete;
    WholeProgram& operator=(const WholeProgram&) = delete;

    // Why the program cannot run here, or empty: a skip reason, never a failure.
    static std::string missingDesktop();

    // Starts it (again, after it ended: the same user's folders and keyring) and waits until it
    // logs that its launch is complete; false (with the log) when it never does.
    bool start(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void stop();
    // Sends SIGTERM and waits at most `limit` for the process to end; false when it runs on.
    bool terminate(std::chrono::milliseconds limit);
    // Ends it with SIGKILL, as a crash or an out-of-memory kill would: nothing of its own runs.
    void kill();
    // How the last run ended: its exit status, or minus the signal that ended it (SIGABRT: -6).
    int exitStatus() const;
    // Whether the process of the last start has ended (gone, or a zombie nobody reaped yet): a
    // crash shows here at once, before anyone reads how it ended.
    bool ended() const;
    // Its processes started as children (the local speech runtime), by process id.
    QList<qint64> children() const;
    // Starts it from now on with at most `limit` open files (RLIMIT_NOFILE), as a desktop
    // session's `ulimit -n` would; 0 leaves the limit as it is.
    void limitOpenFiles(unsigned long limit) { openFileLimit_ = limit; }
    // The user's state folder ($XDG_STATE_HOME).
    QString stateFolder() const;
    // Whether the desktop's keyring prompt has been asked for (its prompter owns its name).
    static bool keyringPromptOpen();
    qint64 pid() const { return pid_; }
    // What the program wrote to stderr so far (its log lines go there when no journal runs).
    std::string log() const;
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit) const;

    // The history database; SQLite's log beside it ("-wal") may hold what is not merged yet.
    QString databaseFile() const;
    // Rows of the history and of the saved recovery audio, counted in the database file.
    int historyRows() const;
    int recoveryRecordings() const;
    // History's rows whose recording kept at least `seconds` of audio.
    int rowsWithAudioOfAtLeast(double seconds) const;
    // History rows that were never typed anywhere (kept in History only), and the words the
    // recogniser heard in all rows, read from the stored timings (the texts are sealed).
    int rowsKeptWithoutInserting() const;
    int heardWords() const;
    // The sound server's capture streams of this program.
    int captureStreams() const;
    // Windows of this program mapped on screen now (the dashboard, the pill, a dialog).
    int windowsShown() const;
    // Whether the window manager's active window is one of this program's.
    bool hasTheActiveWindow() const;
    // Whether the program, since its last start, has asked the window manager to activate one
    // of its windows on the user's behalf, as it does for the dashboard it presents at its start
    // once the window is drawn: a field brought forward before that loses the focus to it.
    bool askedToActivateItsWindow();

    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

private:
    class ActivationWatch;
    int count(const char* sql) const;
    // A new user's unlocked login keyring on the desktop's session bus, replacing any locked
    // one the bus may have started: the program keeps its history keys there.
    bool startKeyring();

    QString program_;
    Keyring keyringKind_;
    QTemporaryDir home_;
    QProcess keyring_;
    QProcess process_;
    qint64 pid_ = 0;
    unsigned long openFileLimit_ = 0;
    std::unique_ptr<ActivationWatch> activations_;
};

// Speech for the microphone: flite says the sentence into a WAV with a second of silence
// after it (the microphone lags the speaker a little); empty when the tools are missing.
QString synthesiseSpeech(const QString& folder, const QString& sentence);
// Several sentences said one after another, with a speaker's breath between them.
QString synthesiseSentences(const QString& folder, const QStringList& sentences);
// Plays a WAV into the sound server's default sink, whose monitor is the test microphone, and
// returns when it has been played.
bool playIntoMicrophone(const QString& wav);

} // namespace tolvane::testing
