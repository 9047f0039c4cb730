#include "app/PreferenceReadings.h"

#include <QDateTime>

#include <cmath>
#include <limits>

#include "base/Log.h"

namespace tolvane::preferencereadings {

namespace {

const Logger& log() {
    static const Logger logger("preferences");
    return logger;
}

void logWrongType(const char* key) {
    log().error(std::string("Preference \"") + key +
                "\" holds a value of the wrong type; the default is used.");
}

void logTooLarge(const char* key) {
    log().error(std::string("Preference \"") + key +
                "\" holds a value that is too large; the default is used.");
}

bool isNumber(const QVariant& value) {
    const int type = value.metaType().id();
    return type == QMetaType::LongLong || type == QMetaType::Int || type == QMetaType::Double ||
           type == QMetaType::UInt || type == QMetaType::ULongLong;
}

std::optional<std::string> boundedText(const QString& value, const char* key) {
    std::string utf8 = value.toStdString();
    if (utf8.size() > static_cast<std::size_t>(maxTextBytes)) {
        logTooLarge(key);
        return std::nullopt;
    }
    return utf8;
}

std::optional<long long> wholeNumber(const QVariant& value) {
    if (value.metaType().id() == QMetaType::Double) {
        const double number = value.toDouble();
        // Integer readings cut the fraction off, as the platform's did.
        if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18)
            return std::nullopt;
        return static_cast<long long>(number);
    }
    return value.toLongLong();
}

} // namespace

std::optional<std::string> text(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.metaType().id() == QMetaType::QString)
        return boundedText(value.toString(), key);
    if (value.metaType().id() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 17).toStdString();
    if (isNumber(value))
        return std::to_string(value.toLongLong());
    logWrongType(key);
    return std::nullopt;
}

std::optional<std::vector<std::string>> textList(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    const int type = value.metaType().id();
    if (type != QMetaType::QVariantList && type != QMetaType::QStringList) {
        logWrongType(key);
        return std::nullopt;
    }
    const QVariantList list = value.toList();
    if (list.size() > maxListEntries) {
        logTooLarge(key);
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (const QVariant& element : list) {
        if (element.metaType().id() != QMetaType::QString) {
            logWrongType(key);
            return std::nullopt;
        }
        auto entry = boundedText(element.toString(), key);
        if (!entry)
            return std::nullopt;
        result.push_back(std::move(*entry));
    }
    return result;
}

std::optional<bool> boolean(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value)) {
        const double number = value.toDouble();
        if (number == 0 || number == 1)
            return number == 1;
    }
    logWrongType(key);
    return std::nullopt;
}

std::optional<Date> date(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    if (value.metaType().id() != QMetaType::QDateTime || !value.toDateTime().isValid()) {
        logWrongType(key);
        return std::nullopt;
    }
    return Date(std::chrono::milliseconds(value.toDateTime().toMSecsSinceEpoch()));
}

bool lenientBoolean(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return false;
    if (value.metaType().id() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value)) {
        const double number = value.toDouble();
        return std::isfinite(number) && number != 0;
    }
    if (value.metaType().id() == QMetaType::QString) {
        const QString word = value.toString().trimmed().toLower();
        if (word == u"true" || word == u"yes")
            return true;
        bool isInteger = false;
        const long long number = word.toLongLong(&isInteger);
        return isInteger && number != 0;
    }
    logWrongType(key);
    return false;
}

int lenientInteger(const QSettings& store, const char* key) {
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return 0;
    std::optional<long long> number;
    if (value.metaType().id() == QMetaType::Bool) {
        number = value.toBool() ? 1 : 0;
    } else if (isNumber(value)) {
        number = wholeNumber(value);
    } else if (value.metaType().id() == QMetaType::QString) {
        bool isInteger = false;
        const long long parsed = value.toString().trimmed().toLongLong(&isInteger);
        if (!isInteger)
            return 0;
        number = parsed;
    } else {
        logWrongType(key);
        return 0;
    }
    if (!number || *number > std::numeric_limits<int>::max() || *number < std::numeric_limits<int>::min()) {
        log().error(std::string("Preference \"") + key + "\" holds a number out of range; 0 is used.");
        return 0;
    }
    return static_cast<int>(*number);
}

void logUnrecognised(const char* key) {
    log().error(std::string("Preference \"") + key +
                "\" holds a value this version does not offer; the default is used.");
}

} // namespace tolvane::preferencereadings
