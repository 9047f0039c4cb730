// Photographs every registered screen at the two window sizes and in both appearances, so a
// person can look at them before calling a screen done. Usage:
//   tolvane_screens OUTPUT_FOLDER [NAME_FILTER]
// A filter keeps the cases whose "area-name" contains it.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QThreadPool>

#include <cstdio>
#include <string>

#include "screens/ScreenCatalog.h"
#include "ui/components/Theme.h"

using namespace tolvane;
using namespace tolvane::screens;

namespace {

void letLayoutSettle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool photograph(const std::string& area, const ScreenCase& screen, ScreenSetting setting, const QDir& folder) {
    AppearanceSettings appearance;
    appearance.dark = setting.dark;
    ui::Theme::instance().apply(appearance);
    ScreenHost host(setting);
    std::unique_ptr<QWidget> widget = screen.build(host);
    if (!widget)
        return false;
    if (!screen.ownSize)
        widget->resize(setting.window);
    widget->show();
    letLayoutSettle();
    if (screen.prepare) {
        screen.prepare(*widget, host);
        letLayoutSettle();
    }
    const QImage image = widget->grab().toImage();
    QString name = QString::fromStdString(area + "-" + screen.name);
    if (!screen.ownSize)
        name += QStringLiteral("-%1x%2").arg(setting.window.width()).arg(setting.window.height());
    name += setting.dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
    const bool saved = image.save(folder.filePath(name));
    std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(name));
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tolvane_screens OUTPUT_FOLDER [NAME_FILTER]\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tolvane_screens: cannot create %s\n", argv[1]);
        return 2;
    }
    const std::string filter = argc > 2 ? argv[2] : "";
    int failures = 0;
    int written = 0;
    for (const RegisteredArea& area : registeredAreas()) {
        for (const ScreenCase& screen : area.cases()) {
            if (!filter.empty() && (area.area + "-" + screen.name).find(filter) == std::string::npos)
                continue;
            for (const bool dark : {false, true}) {
                if (screen.ownSize) {
                    failures += photograph(area.area, screen, {QSize(), dark}, folder) ? 0 : 1;
                    ++written;
                    continue;
                }
                for (const QSize size : {QSize(980, 680), QSize(1440, 900)}) {
                    failures += photograph(area.area, screen, {size, dark}, folder) ? 0 : 1;
                    ++written;
                }
            }
        }
    }
    QThreadPool::globalInstance()->waitForDone();
    std::printf("screens: %d written to %s, %d failed\n", written - failures, argv[1], failures);
    return failures == 0 ? 0 : 1;
}
