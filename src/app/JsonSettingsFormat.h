#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>

#include <optional>

namespace tolvane {

// QSettings in a JSON file that keeps the types of the values: booleans stay booleans,
// integers integers, lists lists, and a date is {"date": seconds since 1970}. (The INI
// format would read `true` back as text, and the preferences tell a boolean from text.)
namespace jsonsettings {

// Larger files are not preferences we wrote; they are set aside unread.
inline constexpr qint64 maxFileBytes = 1 << 20;

// Registered once per process; safe to call from any thread.
QSettings::Format format();

// The settings map of a document, or none with the reason when it is not a JSON object
// within the size limit. Values: bool, qlonglong, double, QString, QVariantList,
// QVariantMap, and QDateTime for a date object. Nulls are left out.
struct Parsed {
    std::optional<QSettings::SettingsMap> map;
    QString problem;
};
Parsed parse(const QByteArray& bytes);
QByteArray serialize(const QSettings::SettingsMap& map);

// Where an unreadable file at `path` is kept: next to it, never overwriting another.
QString asidePath(const QString& path);

} // namespace jsonsettings

} // namespace tolvane
