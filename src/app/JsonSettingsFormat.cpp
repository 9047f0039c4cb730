/*
 * Registers a QSettings format that stores preferences as JSON. QSettings calls readFile to load
 * and writeFile to save; these rely on parse and serialize, whose recursive helpers toVariant and
 * toJson convert single values in each direction. Reading is bounded in size, and a file that
 * cannot be parsed is copied aside before the settings start empty, so the user's data survives
 * the next save.
 */
#include "app/JsonSettingsFormat.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

#include "base/Clock.h"
#include "base/Log.h"

namespace tolvane::jsonsettings {

namespace {

const Logger& log() {
    static const Logger logger("preferences");
    return logger;
}

const QString dateKey = QStringLiteral("date");

QVariant toVariant(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        // Qt keeps a number written without fraction or exponent as a 64-bit integer.
        return value.toVariant();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        // Nulls are dropped, so a list can come back shorter: [1, null, 2] gives two elements.
        for (const QJsonValue& element : value.toArray())
            if (!element.isNull())
                list.append(toVariant(element));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // Only an object whose sole member is a numeric "date" becomes a date; {"date": 5, "x": 1}
        // stays a map.
        if (object.size() == 1 && object.contains(dateKey) && object.value(dateKey).isDouble()) {
            const double seconds = object.value(dateKey).toDouble();
            // The range is checked before the cast to an integer. A number outside it is no error:
            // the object falls through and is kept as an ordinary map. Rounding goes down, so 1.5
            // gives 1500 ms and -0.0015 gives -2 ms.
            if (std::isfinite(seconds) && isRepresentableSecondsSince1970(seconds))
                return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1000.0)),
                                                      Qt::UTC);
        }
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!it.value().isNull())
                map.insert(it.key(), toVariant(it.value()));
        return map;
    }
    // Null and undefined end here as an invalid variant. The callers filter nulls out first, so
    // none reaches the settings map.
    default:
        return {};
    }
}

QJsonValue toJson(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        // The integer widths share one form, so an int that was saved is read back as a qlonglong.
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QStringList:
        // Comes back from the file as a QVariantList of strings, not as a QStringList.
        return QJsonArray::fromStringList(value.toStringList());
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& element : value.toList())
            array.append(toJson(element));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::QDateTime:
        // Milliseconds are written as a fraction of a second: 1500 ms becomes {"date": 1.5}, the
        // shape toVariant recognises.
        return QJsonObject{{dateKey, static_cast<double>(value.toDateTime().toMSecsSinceEpoch()) / 1000.0}};
    default:
        return QJsonValue::fromVariant(value);
    }
}

// Called by QSettings with the open device. The map is assigned only after a full parse, so a
// failed read never leaves it half filled.
bool readFile(QIODevice& device, QSettings::SettingsMap& map) {
    const auto* file = qobject_cast<QFile*>(&device);
    Parsed parsed;
    // Read no further than the bound, whatever size the file claims (it may grow meanwhile).
    const QByteArray bytes = device.read(maxFileBytes + 1);
    if (bytes.size() > maxFileBytes)
        parsed.problem = QStringLiteral("it is larger than 1 MiB");
    else
        parsed = parse(bytes);
    if (parsed.map) {
        map = std::move(*parsed.map);
        return true;
    }
    // QSettings writes its whole map over the file at the next sync, so the unreadable
    // original is kept first; failing that, reporting an error is all that is left.
    if (!file) {
        log().error("The preferences could not be read: " + parsed.problem.toStdString() + ".");
        return false;
    }
    const QString aside = asidePath(file->fileName());
    // A copy, not a rename, so the original stays in place while it is open. QFile::copy refuses
    // an existing target, which also covers a name taken after asidePath looked.
    if (!QFile::copy(file->fileName(), aside)) {
        log().error("The preferences file could not be read (" + parsed.problem.toStdString() +
                    ") and could not be set aside; it is left untouched.");
        return false;
    }
    log().error("The preferences file could not be read (" + parsed.problem.toStdString() +
                "); it was kept as " + QFileInfo(aside).fileName().toStdString() +
                " and the defaults are used.");
    // Reports success with an empty map: the settings count as loaded, and a later save may
    // replace the original because its copy exists.
    map.clear();
    return true;
}

bool writeFile(QIODevice& device, const QSettings::SettingsMap& map) {
    return device.write(serialize(map)) >= 0;
}

} // namespace

QSettings::Format format() {
    // The static keeps a single registration, since every registerFormat call would take another
    // of Qt's limited custom format slots. Case-sensitive keys keep "Name" and "name" apart.
    static const QSettings::Format registered =
        QSettings::registerFormat(QStringLiteral("json"), readFile, writeFile, Qt::CaseSensitive);
    return registered;
}

Parsed parse(const QByteArray& bytes) {
    // Repeated here for callers that pass bytes directly and do not come through readFile.
    if (bytes.size() > maxFileBytes)
        return {std::nullopt, QStringLiteral("it is larger than 1 MiB")};
    // An empty or blank file means no settings yet, not damage, so nothing is set aside for it.
    if (bytes.trimmed().isEmpty())
        return {QSettings::SettingsMap{}, {}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("it is not valid JSON")};
    // Valid JSON such as [] still fails here, because settings need named members.
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("it is not a JSON object")};
    QSettings::SettingsMap map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().isNull())
            map.insert(it.key(), toVariant(it.value()));
    return {std::move(map), {}};
}

// Keys are written as they are: "window/width" becomes one flat member, not a nested object, and
// parse reads it back the same way.
QByteArray serialize(const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), toJson(it.value()));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QString asidePath(const QString& path) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = path + QStringLiteral(".unreadable-") + stamp;
    // exists() follows links and answers false for a dangling one, hence the separate symlink
    // test. A second file within the same second gets the suffix "-2", the next "-3".
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = path + QStringLiteral(".unreadable-") + stamp + u'-' + QString::number(n);
    return candidate;
}

} // namespace tolvane::jsonsettings
