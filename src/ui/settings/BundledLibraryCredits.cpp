#include "ui/settings/BundledLibraryCredits.h"

#include <algorithm>
#include <map>
#include <optional>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "ui/settings/RuntimeCredits.h"

namespace tolvane::ui::settings {

namespace {

// What a library's project publishes, for the libraries wheels commonly carry. A null licence
// means the library says it itself (FFmpeg builds name theirs in each of its libraries).
struct Project {
    const char* stem;
    const char* name;
    const char* license;
    const char* url;
};

constexpr char lgplOrGpl[] = "LGPL-3.0-or-later OR GPL-2.0-or-later";
constexpr char gccRuntime[] = "GPL-3.0-or-later WITH GCC-exception-3.1";

constexpr Project projects[] = {
    {"libavcodec", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libavdevice", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libavfilter", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libavformat", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libavutil", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libswresample", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libswscale", "FFmpeg", nullptr, "https://ffmpeg.org/"},
    {"libx264", "x264", "GPL-2.0-or-later", "https://www.videolan.org/developers/x264.html"},
    {"libx265", "x265", "GPL-2.0-or-later", "https://bitbucket.org/multicoreware/x265_git"},
    {"libSvtAv1Enc", "SVT-AV1", "BSD-3-Clause-Clear", "https://gitlab.com/AOMediaCodec/SVT-AV1"},
    {"libdav1d", "dav1d", "BSD-2-Clause", "https://code.videolan.org/videolan/dav1d"},
    {"libvpx", "libvpx", "BSD-3-Clause", "https://chromium.googlesource.com/webm/libvpx"},
    {"libopus", "Opus", "BSD-3-Clause", "https://opus-codec.org/"},
    {"libvmaf", "VMAF", "BSD-2-Clause-Patent", "https://github.com/Netflix/vmaf"},
    {"libgnutls", "GnuTLS", "LGPL-2.1-or-later", "https://gnutls.org/"},
    {"libnettle", "Nettle", lgplOrGpl, "https://www.lysator.liu.se/~nisse/nettle/"},
    {"libhogweed", "Nettle", lgplOrGpl, "https://www.lysator.liu.se/~nisse/nettle/"},
    {"libgmp", "GMP", lgplOrGpl, "https://gmplib.org/"},
    {"libunistring", "libunistring", lgplOrGpl, "https://www.gnu.org/software/libunistring/"},
    {"libwebp", "libwebp", "BSD-3-Clause", "https://chromium.googlesource.com/webm/libwebp"},
    {"libwebpmux", "libwebp", "BSD-3-Clause", "https://chromium.googlesource.com/webm/libwebp"},
    {"libsharpyuv", "libwebp", "BSD-3-Clause", "https://chromium.googlesource.com/webm/libwebp"},
    {"libvpl", "Intel VPL", "MIT", "https://github.com/intel/libvpl"},
    {"libxcb", "libxcb", "MIT", "https://xcb.freedesktop.org/"},
    {"libXau", "libXau", "MIT", "https://gitlab.freedesktop.org/xorg/lib/libxau"},
    {"libdrm", "libdrm", "MIT", "https://gitlab.freedesktop.org/mesa/drm"},
    {"libasound", "alsa-lib", "LGPL-2.1-or-later", "https://www.alsa-project.org/"},
    {"libscipy_openblas64_", "OpenBLAS", "BSD-3-Clause", "https://github.com/OpenMathLib/OpenBLAS"},
    {"libscipy_openblas", "OpenBLAS", "BSD-3-Clause", "https://github.com/OpenMathLib/OpenBLAS"},
    {"libopenblas", "OpenBLAS", "BSD-3-Clause", "https://github.com/OpenMathLib/OpenBLAS"},
    {"libgfortran", "libgfortran", gccRuntime, "https://gcc.gnu.org/"},
    {"libquadmath", "libquadmath", "LGPL-2.1-or-later", "https://gcc.gnu.org/"},
    {"libgomp", "libgomp", gccRuntime, "https://gcc.gnu.org/"},
};

// Code of another project that a library carries built in, found by a string only that code
// puts there (a function's own name, a message of its own): a file's name says nothing of what
// was linked into it statically.
struct BuiltIn {
    const char* stem; // the library that carries it
    const char* marker;
    const char* name;
    const char* license;
    const char* url;
};

constexpr char openBlasLapack[] = "BSD-3-Clause-Open-MPI";

constexpr BuiltIn builtIns[] = {
    // PyAV's FFmpeg is configured --enable-libmp3lame with no LAME library beside it.
    {"libavcodec", "lame_init_params", "LAME", "LGPL-2.0-or-later", "https://lame.sourceforge.io/"},
    {"libvmaf", "libsvm_version", "LIBSVM", "BSD-3-Clause", "https://www.csie.ntu.edu.tw/~cjlin/libsvm/"},
    {"libctranslate2", "Intel(R) oneAPI Math Kernel Library", "Intel oneMKL",
     "Intel Simplified Software License",
     "https://www.intel.com/content/www/us/en/developer/tools/oneapi/onemkl.html"},
    {"libctranslate2", "oneDNN v%d.%d.%d", "oneDNN", "Apache-2.0", "https://github.com/uxlfoundation/oneDNN"},
    {"libctranslate2", "N6spdlog6loggerE", "spdlog", "MIT", "https://github.com/gabime/spdlog"},
    {"libctranslate2", "N3fmt2v", "{fmt}", "MIT", "https://fmt.dev/"},
    {"libscipy_openblas64_", "dgetrf_", "LAPACK", openBlasLapack, "https://www.netlib.org/lapack/"},
    {"libscipy_openblas", "dgetrf_", "LAPACK", openBlasLapack, "https://www.netlib.org/lapack/"},
    {"libopenblas", "dgetrf_", "LAPACK", openBlasLapack, "https://www.netlib.org/lapack/"},
};

// One "Name:" block of a wheel's licence text about the files it bundles.
struct BundledText {
    QString name;
    QRegularExpression files;
    QString license;
    QUrl url;
};

QString normalizedName(QString name) {
    static const QRegularExpression separators(QStringLiteral("[-_.]+"));
    return name.toLower().replace(separators, QStringLiteral("_"));
}

// "libavcodec-6f073685.so.62.28.103" → "libavcodec"; the hashes auditwheel adds and the
// versions go.
QString stemOf(const QString& file) {
    static const QRegularExpression tail(QStringLiteral("(-[0-9a-f]{8})*\\.so(\\.[0-9.]+)?$"));
    return QString(file).remove(tail);
}

std::optional<QUrl> httpsUrl(const QString& text) {
    const QUrl url(text.trimmed());
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return url;
    return std::nullopt;
}

// A "Files:" list of globs ("numpy.libs/libgfortran*.so"), each also matching the file's
// versioned name ("….so.5.0.0").
QRegularExpression filesPattern(const QString& globs) {
    QStringList alternatives;
    for (const QString& glob : globs.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString pattern = QRegularExpression::wildcardToRegularExpression(
            glob.trimmed(), QRegularExpression::UnanchoredWildcardConversion);
        alternatives << pattern + QStringLiteral("(\\.[0-9]+)*");
    }
    return QRegularExpression(QStringLiteral("^(?:") + alternatives.join(QLatin1Char('|')) + QStringLiteral(")$"));
}

std::vector<BundledText> bundledTexts(const QString& text) {
    std::vector<BundledText> found;
    BundledText* open = nullptr;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        if (raw.isEmpty() || raw.front().isSpace())
            continue;
        const QString line = raw.trimmed();
        const auto value = [&line] { return line.section(QLatin1Char(':'), 1).trimmed(); };
        if (line.startsWith(QLatin1String("Name:"))) {
            found.push_back({value(), {}, {}, {}});
            open = &found.back();
        } else if (open && line.startsWith(QLatin1String("Files:"))) {
            open->files = filesPattern(value());
        } else if (open && line.startsWith(QLatin1String("License:"))) {
            open->license = value();
        } else if (open && line.startsWith(QLatin1String("Availability:"))) {
            open->url = httpsUrl(value()).value_or(QUrl());
        }
    }
    std::erase_if(found, [](const BundledText& t) { return t.license.isEmpty() || t.files.pattern().isEmpty(); });
    return found;
}

// Every licence text a package's wheel installed beside its metadata.
std::vector<BundledText> wheelTexts(const QDir& sitePackages, const QString& package) {
    std::vector<BundledText> texts;
    for (const QString& info :
         sitePackages.entryList({QStringLiteral("*.dist-info")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (normalizedName(info.section(QLatin1Char('-'), 0, 0)) != normalizedName(package))
            continue;
        QDirIterator files(sitePackages.filePath(info), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.size() > (4 << 20) || !file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            if (!text.contains(QLatin1String("\nFiles:")))
                continue;
            for (BundledText& t : bundledTexts(text))
                texts.push_back(std::move(t));
        }
    }
    return texts;
}

// "libavutil license: LGPL version 3 or later" inside the library → "LGPL-3.0-or-later".
std::optional<QString> declaredByLibrary(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return std::nullopt;
    const QByteArrayView bytes(mapped, file.size());
    const qsizetype at = bytes.indexOf(QByteArrayView(" license: "));
    if (at < 0)
        return std::nullopt;
    const qsizetype start = at + 10;
    const QByteArrayView rest = bytes.sliced(start, std::min<qsizetype>(64, bytes.size() - start));
    const qsizetype end = rest.indexOf('\0');
    const QString sentence = QString::fromLatin1(end < 0 ? rest : rest.first(end));
    static const QRegularExpression words(QStringLiteral("^(L?GPL) version ([0-9]) or later$"));
    if (const QRegularExpressionMatch m = words.match(sentence); m.hasMatch())
        return m.captured(1) + QLatin1Char('-') + m.captured(2) + QStringLiteral(".0-or-later");
    if (!sentence.isEmpty() && sentence.size() < 48)
        return sentence;
    return std::nullopt;
}

struct Credit {
    QString name;
    QString license;
    QUrl url;
};

// Whether the library's bytes hold `marker`.
bool carries(const QString& path, const char* marker) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const uchar* mapped = file.map(0, file.size());
    if (!mapped)
        return false;
    return QByteArrayView(mapped, file.size()).indexOf(QByteArrayView(marker)) >= 0;
}

// What the library has built into it, each found by its own mark.
std::vector<Credit> builtInto(const QString& folder, const QString& file) {
    std::vector<Credit> found;
    const QString stem = stemOf(file);
    for (const BuiltIn& built : builtIns)
        if (stem == QLatin1String(built.stem) && carries(QDir(folder).filePath(file), built.marker))
            found.push_back({QString::fromUtf8(built.name), QString::fromUtf8(built.license),
                             QUrl(QString::fromUtf8(built.url))});
    return found;
}

// `known` holds the projects met so far: a library of a project whose licence is known already
// is not read again.
Credit creditFor(const QString& folder, const QString& file, const std::map<QString, Credit>& known) {
    const QString stem = stemOf(file);
    // A library's parts share its project's name before the dash ("libxcb-shm" is libxcb's).
    const QString family = stem.section(QLatin1Char('-'), 0, 0);
    for (const Project& project : projects) {
        if (stem != QLatin1String(project.stem) && family != QLatin1String(project.stem))
            continue;
        const QString name = QString::fromUtf8(project.name);
        QString license = QString::fromUtf8(project.license);
        if (!project.license) {
            const auto met = known.find(name);
            if (met == known.end() || met->second.license.isEmpty())
                license = declaredByLibrary(QDir(folder).filePath(file)).value_or(QString());
        }
        return {name, license, QUrl(QString::fromUtf8(project.url))};
    }
    return {stem, QString(), QUrl()};
}

// Every block of the wheel's texts that names the file (one file may hold several projects:
// OpenBLAS and the LAPACK inside it), else the project it belongs to.
std::vector<Credit> creditsFor(const QString& folder, const QString& file,
                               const std::vector<BundledText>& texts,
                               const std::map<QString, Credit>& known) {
    const QString relative = QFileInfo(folder).fileName() + QLatin1Char('/') + file;
    std::vector<Credit> found;
    for (const BundledText& text : texts)
        if (text.files.match(relative).hasMatch())
            found.push_back({text.name, text.license, text.url});
    if (found.empty())
        found.push_back(creditFor(folder, file, known));
    return found;
}

} // namespace

std::vector<Link> bundledLibraryCredits(const QString& environmentFolder) {
    std::vector<Link> credits;
    const QDir lib(environmentFolder + QStringLiteral("/lib"));
    for (const QString& python : lib.entryList({QStringLiteral("python3*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir sitePackages(lib.filePath(python) + QStringLiteral("/site-packages"));
        for (const QString& libs :
             sitePackages.entryList({QStringLiteral("*.libs")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString package = libs.chopped(5);
            const QString packageName = packageShownName(package);
            const std::vector<BundledText> texts = wheelTexts(sitePackages, package);
            const QString folder = sitePackages.filePath(libs);
            // Projects in the order of their first file; a project's licence is the first one
            // any of its files states.
            std::vector<QString> order;
            std::map<QString, Credit> byName;
            const auto add = [&order, &byName](const Credit& credit) {
                auto [at, added] = byName.try_emplace(credit.name, credit);
                if (added)
                    order.push_back(credit.name);
                else if (at->second.license.isEmpty())
                    at->second.license = credit.license;
            };
            for (const QString& file : QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) {
                if (!file.contains(QLatin1String(".so")))
                    continue;
                // The package's own library is the package, credited already; what was built
                // into it is not.
                if (normalizedName(stemOf(file)) != normalizedName(QStringLiteral("lib") + package))
                    for (const Credit& credit : creditsFor(folder, file, texts, byName))
                        add(credit);
                for (const Credit& credit : builtInto(folder, file))
                    add(credit);
            }
            for (const QString& name : order) {
                const Credit& credit = byName.at(name);
                credits.push_back({credit.name + QStringLiteral(" (in ") + packageName + QStringLiteral(") · ") +
                                       (credit.license.isEmpty() ? QStringLiteral("license not stated") : credit.license),
                                   credit.url});
            }
        }
        // A package that builds its third-party code into its own library and lists it in a
        // notices file of its own (ONNX Runtime): that file is where each one is credited.
        for (const QString& package : sitePackages.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString notices = package + QStringLiteral("/ThirdPartyNotices.txt");
            if (QFileInfo(sitePackages.filePath(notices)).isFile())
                credits.push_back({QStringLiteral("Third-party components (in ") + packageShownName(package) +
                                       QStringLiteral(") · licenses listed in ") + notices,
                                   QUrl()});
        }
    }
    return credits;
}

} // namespace tolvane::ui::settings
