#include "support/WholeProgram.h"

#include <sys/resource.h>

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <thread>

#include "support/ChildProcess.h"
#include "support/ExternalTools.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tolvane::testing {

namespace {

// What the session bus itself answers to `method` about `name`; none when it could not be asked.
std::optional<QString> askTheBus(const QString& method, const QString& name) {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                 QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                 QStringLiteral("org.freedesktop.DBus.") + method, name});
    if (!gdbus.waitForFinished(5000) || gdbus.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(gdbus.readAllStandardOutput());
}

QString pactlOutput(const QStringList& arguments) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), arguments);
    if (!pactl.waitForFinished(10000))
        return {};
    return QString::fromUtf8(pactl.readAllStandardOutput());
}

// One 32-bit value of a window's property, 0 when it has none.
unsigned long cardinalProperty(Display* display, Window window, const char* name, Atom kind) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, kind, &type, &format, &items, &after, &data) ==
            Success &&
        data && items == 1 && format == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

long windowPid(Display* display, Window window) {
    return static_cast<long>(cardinalProperty(display, window, "_NET_WM_PID", XA_CARDINAL));
}

// Viewable windows of `pid` among the root's children and their children (a window manager
// reparents managed windows into frames; a tooltip-like pill stays a child of the root).
int viewableWindowsOf(Display* display, Window parent, long pid, int depth) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    int found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (windowPid(display, children[i]) == pid)
            ++found;
        else if (depth > 0)
            found += viewableWindowsOf(display, children[i], pid, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// Xlib's own handler ends the process on any error: a window or input device that went away
// while a test asked after it would end every test after it too, and leave the program running.
int reportAndContinue(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error ignored by the test: %s (request %d)\n", text, error->request_code);
    return 0;
}

} // namespace

WholeProgram::WholeProgram(QString program, std::map<std::string, std::string> preferences, Keyring keyring)
    : program_(std::move(program)), keyringKind_(keyring) {
    static const XErrorHandler installed [[maybe_unused]] = XSetErrorHandler(reportAndContinue);
    QDir home(home_.path());
    home.mkpath(QStringLiteral("data"));
    home.mkpath(QStringLiteral("config/Tolvane"));
    home.mkpath(QStringLiteral("run"));
    home.mkpath(QStringLiteral("state"));
    ::chmod(home.filePath(QStringLiteral("run")).toLocal8Bit().constData(), 0700);
    std::string json = "{";
    for (const auto& [key, value] : preferences)
        json += (json.size() > 1 ? ", \"" : "\"") + key + "\": " + value;
    json += "}";
    QFile file(home.filePath(QStringLiteral("config/Tolvane/preferences.json")));
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(json));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The sound server of scripts/with-pulseaudio lives in the wrapper's runtime folder.
    if (!environment.contains(QStringLiteral("PULSE_SERVER")) &&
        environment.contains(QStringLiteral("XDG_RUNTIME_DIR")))
        environment.insert(QStringLiteral("PULSE_SERVER"),
                           QStringLiteral("unix:") + environment.value(QStringLiteral("XDG_RUNTIME_DIR")) +
                               QStringLiteral("/pulse/native"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // GLib's caches outlive the process on purpose; they are no leak of ours to report.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    // Ends with this process, as endWithThisProcess makes it; runs in the child between fork and
    // exec, which copied this object, so it reads the limit of this start.
    process_.setChildProcessModifier([this] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (openFileLimit_ > 0) {
            const rlimit limit{openFileLimit_, openFileLimit_};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    });
    process_.setStandardOutputFile(home.filePath(QStringLiteral("stdout.log")));
    process_.setStandardErrorFile(home.filePath(QStringLiteral("stderr.log")), QIODevice::Append);
}

// The root window's substructure, as a pager sees it: a request to activate a window is sent
// there, so it reaches this connection as well as the window manager.
class WholeProgram::ActivationWatch {
public:
    ActivationWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        activeWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~ActivationWatch() {
        if (display_)
            XCloseDisplay(display_);
    }
    ActivationWatch(const ActivationWatch&) = delete;
    ActivationWatch& operator=(const ActivationWatch&) = delete;

    // Whether a request on the user's behalf (a pager's, source 2) named a window of `pid`.
    bool askedFor(long pid) {
        if (!display_)
            return false;
        while (!asked_ && XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            asked_ = event.type == ClientMessage && event.xclient.message_type == activeWindow_ &&
                     event.xclient.data.l[0] == 2 && windowPid(display_, event.xclient.window) == pid;
        }
        return asked_;
    }

private:
    Display* display_;
    Atom activeWindow_ = None;
    bool asked_ = false;
};

WholeProgram::~WholeProgram() {
    stop();
}

std::string WholeProgram::missingDesktop() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return "no X display (run inside scripts/with-desktop scripts/with-pulseaudio)";
    if (const auto tool = missingTool({QStringLiteral("pactl"), QStringLiteral("paplay"),
                                       QStringLiteral("flite"), QStringLiteral("sox")}))
        return tool->toStdString() + " is not installed (scripts/install-deps)";
    if (!runTool(QStringLiteral("pactl"), {QStringLiteral("info")}))
        return "no PulseAudio server answers (run inside scripts/with-pulseaudio)";
    return {};
}

bool WholeProgram::startKeyring() {
    QProcessEnvironment environment = process_.processEnvironment();
    keyring_.setProcessEnvironment(environment);
    keyring_.setStandardOutputFile(QProcess::nullDevice());
    endWithThisProcess(keyring_);
    keyring_.setStandardErrorFile(QDir(home_.path()).filePath(QStringLiteral("stderr.log")), QIODevice::Append);
    const bool unlocked = keyringKind_ == Keyring::unlocked;
    QStringList arguments{QStringLiteral("--replace"), QStringLiteral("--foreground"),
                          QStringLiteral("--components=secrets")};
    if (unlocked)
        arguments << QStringLiteral("--unlock");
    keyring_.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!keyring_.waitForStarted(10000))
        return false;
    if (unlocked) {
        // An empty password never creates the login keyring, so the throwaway one gets a word.
        keyring_.write("tolvane-test");
        // No event loop runs here: without this wait the word stays in QProcess's buffer, the
        // daemon waits on its stdin for ever and never takes the Secret Service's name.
        keyring_.waitForBytesWritten(10000);
    }
    keyring_.closeWriteChannel();
    // Asking the Secret Service anything before our daemon owns its name makes the session bus
    // start the desktop's own daemon, whose login keyring is locked; so first wait, without
    // activating anything, until the name belongs to our daemon.
    const qint64 daemon = keyring_.processId();
    const auto ours = [daemon] {
        const std::optional<QString> answer = askTheBus(QStringLiteral("GetConnectionUnixProcessID"),
                                                        QStringLiteral("org.freedesktop.secrets"));
        return answer && answer->contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(daemon)));
    };
    // A loaded machine can take its time; the program must not start before the name is ours.
    if (!waitFor(ours, std::chrono::seconds(60)))
        return false;
    if (!unlocked) {
        // The keyring's prompter is started by the bus, which began before the desktop did:
        // without the display it would fail at once instead of asking.
        return runTool(QStringLiteral("gdbus"),
                       {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                        QStringLiteral("org.freedesktop.DBus.UpdateActivationEnvironment"),
                        QStringLiteral("{'DISPLAY': '%1'}").arg(qEnvironmentVariable("DISPLAY"))});
    }
    const auto loginUnlocked = [] {
        QProcess gdbus;
        gdbus.start(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                     QStringLiteral("/org/freedesktop/secrets/collection/login"), QStringLiteral("--method"),
                     QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                     QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
        return gdbus.waitForFinished(5000) && gdbus.exitCode() == 0 &&
               QString::fromUtf8(gdbus.readAllStandardOutput()).contains(QStringLiteral("false"));
    };
    return waitFor(loginUnlocked, std::chrono::seconds(20));
}

bool WholeProgram::start(std::chrono::milliseconds limit) {
    // Best effort: without it the program meets whatever keyring the session bus starts. A
    // later start of the same user finds it still running, keys and all.
    if (keyring_.state() == QProcess::NotRunning &&
        !QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty() &&
        !startKeyring()) {
        QFile file(QDir(home_.path()).filePath(QStringLiteral("stderr.log")));
        if (file.open(QIODevice::Append))
            file.write("harness: the unlocked throwaway keyring did not take the Secret Service's name\n");
    }
    // Watching before the program starts: its request can come at any time after.
    activations_ = std::make_unique<ActivationWatch>();
    process_.start(program_, {});
    if (!process_.waitForStarted(10000))
        return false;
    pid_ = process_.processId();
    // The microphone stays closed while idle, so the launch's last log line is the sign that the
    // shortcut monitor, the engines and the windows are all up.
    return waitForLog("Tolvane is running", limit);
}

void WholeProgram::stop() {
    for (QProcess* child : {&process_, &keyring_}) {
        if (child->state() == QProcess::NotRunning)
            continue;
        child->terminate();
        if (!child->waitForFinished(10000)) {
            child->kill();
            child->waitForFinished(5000);
        }
    }
}

bool WholeProgram::terminate(std::chrono::milliseconds limit) {
    if (process_.state() == QProcess::NotRunning)
        return true;
    process_.terminate();
    return process_.waitForFinished(static_cast<int>(limit.count()));
}

void WholeProgram::kill() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(30000);
}

int WholeProgram::exitStatus() const {
    // A crash is told by its signal, negated, so a failure says which one ended the program.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -std::max(process_.exitCode(), 1);
}

bool WholeProgram::ended() const {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid_));
    if (pid_ <= 0 || !stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const auto close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

QList<qint64> WholeProgram::children() const {
    QList<qint64> found;
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid_));
    if (!list.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& pid : list.readAll().split(' '))
        if (const qint64 child = pid.trimmed().toLongLong(); child > 0)
            found << child;
    return found;
}

QString WholeProgram::stateFolder() const {
    return QDir(home_.path()).filePath(QStringLiteral("state"));
}

bool WholeProgram::keyringPromptOpen() {
    const std::optional<QString> answer =
        askTheBus(QStringLiteral("NameHasOwner"), QStringLiteral("org.gnome.keyring.SystemPrompter"));
    return answer && answer->contains(QStringLiteral("true"));
}

std::string WholeProgram::log() const {
    QFile file(QDir(home_.path()).filePath(QStringLiteral("stderr.log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

bool WholeProgram::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    return waitFor([&] { return log().find(text) != std::string::npos || process_.state() == QProcess::NotRunning; },
                   limit) &&
           process_.state() == QProcess::Running;
}

int WholeProgram::count(const char* sql) const {
    const QString path = databaseFile();
    if (!QFile::exists(path))
        return 0;
    sqlite3* db = nullptr;
    int result = -1;
    if (sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

QString WholeProgram::databaseFile() const {
    return QDir(home_.path()).filePath(QStringLiteral("data/Tolvane/tolvane.sqlite"));
}

int WholeProgram::historyRows() const {
    return count("SELECT COUNT(*) FROM dictations");
}

int WholeProgram::rowsKeptWithoutInserting() const {
    return count("SELECT COUNT(*) FROM dictations WHERE insertion_outcome = 'notAttempted'");
}

int WholeProgram::heardWords() const {
    return count(
        "SELECT COALESCE(SUM(json_extract(CAST(timings AS TEXT), '$.rawWordCount')), 0) FROM dictations");
}

int WholeProgram::rowsWithAudioOfAtLeast(double seconds) const {
    const std::string sql =
        "SELECT COUNT(*) FROM dictations WHERE audio_duration >= " + std::to_string(seconds);
    return count(sql.c_str());
}

int WholeProgram::recoveryRecordings() const {
    return count("SELECT COUNT(*) FROM recovery_audio");
}

int WholeProgram::captureStreams() const {
    // One block per stream; a stream names its client's process in its properties.
    const QString listing = pactlOutput({QStringLiteral("list"), QStringLiteral("source-outputs")});
    int streams = 0;
    for (const QString& block : listing.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts))
        if (block.contains(QStringLiteral("application.process.id = \"") + QString::number(pid_) +
                           QLatin1Char('"')))
            ++streams;
    return streams;
}

int WholeProgram::windowsShown() const {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    // A window may close between listing the tree and asking after it (a menu, the pill):
    // Xlib's own handler would end the whole test program for that; the walk skips it.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const int shown = viewableWindowsOf(display, DefaultRootWindow(display), static_cast<long>(pid_), 2);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return shown;
}

bool WholeProgram::hasTheActiveWindow() const {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // The active window may close while it is asked after (the pill, a menu): that is no error here.
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto active = static_cast<Window>(
        cardinalProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    const bool ours = active != None && windowPid(display, active) == static_cast<long>(pid_);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return ours;
}

bool WholeProgram::askedToActivateItsWindow() {
    return activations_ && activations_->askedFor(static_cast<long>(pid_));
}

bool WholeProgram::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limit.count())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

QString synthesiseSpeech(const QString& folder, const QString& sentence) {
    return synthesiseSentences(folder, {sentence});
}

QString synthesiseSentences(const QString& folder, const QStringList& sentences) {
    QStringList parts;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        const QString part = folder + QStringLiteral("/sentence%1.wav").arg(i);
        if (!runTool(QStringLiteral("flite"), {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"),
                                               sentences[i], QStringLiteral("-o"), part}))
            return {};
        parts << part;
    }
    const QString take = folder + QStringLiteral("/sentences.wav");
    // Each sentence followed by 0.8 s of quiet, the last by a second.
    QStringList spaced;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString padded = folder + QStringLiteral("/padded%1.wav").arg(i);
        if (!runTool(QStringLiteral("sox"), {parts[i], padded, QStringLiteral("pad"), QStringLiteral("0"),
                                             i + 1 == parts.size() ? QStringLiteral("1") : QStringLiteral("0.8")}))
            return {};
        spaced << padded;
    }
    if (!runTool(QStringLiteral("sox"), spaced << take))
        return {};
    return take;
}

bool playIntoMicrophone(const QString& wav) {
    // Bounded by the longest take a test says, not by the tools' minute.
    QProcess player;
    player.start(QStringLiteral("paplay"), {wav});
    return player.waitForFinished(600000) && player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

} // namespace tolvane::testing
