// Any bytes as the preferences file. Whatever it holds, construction must leave the
// invariants the rest of the program relies on, keep an unreadable file aside instead of
// overwriting it, write back a file that reads as JSON, and let onboarding restore a real step.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <set>

#include "app/AppPreferences.h"
#include "app/JsonSettingsFormat.h"
#include "app/OnboardingCoordinator.h"
#include "base/Log.h"
#include "model/ModelCatalog.h"

using namespace tolvane;

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool isProductionSpeechModel(const std::string& id) {
    for (const auto& model : catalog::productionSpeechModels())
        if (model.id == id)
            return true;
    return false;
}

void checkInvariants(AppPreferences& p) {
    require(isProductionSpeechModel(p.speechModelID()));
    std::optional<CleanupModelDescriptor> cleanup;
    for (const auto& model : catalog::productionCleanupModels())
        if (model.id == p.cleanupModelID())
            cleanup = model;
    require(cleanup.has_value());
    require(p.cleanupLevel() != CleanupLevel::medium);
    require(cleanup->supportedLevels.contains(p.cleanupLevel()));
    require(p.shortcut() != p.ultraShortcut() && p.shortcut() != p.voiceEditShortcut() &&
            p.ultraShortcut() != p.voiceEditShortcut());
    if (p.localOnly())
        require(catalog::speechModel(p.speechModelID())->locality == Locality::onDevice);
    for (const auto& id : p.fallbackOrder())
        require(isProductionSpeechModel(id));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int argc = 1;
    static char name[] = "preferences_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // Every preference write ends in the settings file's fsync: on a disk that was nearly all
    // of each run (about 11 inputs a second). In memory (tmpfs) it costs nothing, and the
    // fuzzer explores instead of waiting for the disk.
    static QTemporaryDir home(QDir(QStringLiteral("/dev/shm")).exists()
                                  ? QStringLiteral("/dev/shm/preferences_fuzz-XXXXXX")
                                  : QDir::tempPath() + QStringLiteral("/preferences_fuzz-XXXXXX"));
    static LogCapture quiet;

    // A folder of its own per input: QSettings keeps a parsed file per path and reads it again
    // only when its size or millisecond time changed, so at this speed two inputs of one size
    // written to one path within a millisecond would be judged against the previous one's map.
    static int run = 0;
    const QString folder = home.path() + "/Tolvane-" + QString::number(run++);
    QDir(home.path()).removeRecursively();
    QDir().mkpath(folder);
    const QString path = folder + "/preferences.json";
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const bool readable = jsonsettings::parse(bytes).map.has_value();

    AppPreferences::Options options;
    options.deploymentBrokerURL = "https://broker.test/";
    AppPreferences preferences(AppPreferences::openStore(path), options);
    checkInvariants(preferences);
    OnboardingCoordinator onboarding(preferences, Date(std::chrono::seconds(1'800'000'000)));
    require(onboarding.stage() <= OnboardingStage::typing);

    // A write goes through, and what is on disk is a JSON object again.
    preferences.assignShortcut(ModifierShortcut::function, ShortcutLane::voiceEdit);
    checkInvariants(preferences);
    QFile written(path);
    require(written.open(QIODevice::ReadOnly));
    require(QJsonDocument::fromJson(written.readAll()).isObject());

    // An unreadable original survives beside it, byte for byte.
    if (!readable) {
        const QStringList aside = QDir(folder).entryList({"preferences.json.unreadable-*"}, QDir::Files);
        require(aside.size() == 1);
        QFile kept(folder + "/" + aside.front());
        require(kept.open(QIODevice::ReadOnly) && kept.readAll() == bytes);
    }
    return 0;
}
