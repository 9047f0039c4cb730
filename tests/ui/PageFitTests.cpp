// Every page in the real dashboard window at its least size, 980 by 680, and at a laptop's
// 1440 by 900: no label is elided or clipped, nothing wraps into less height than its text
// needs, no page is wider than a viewport that cannot scroll sideways, and every action can be
// reached, on screen or by scrolling the page.

#include "app/AppModelFixture.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/ElidingLabel.h"
#include "ui/shell/DashboardView.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

using namespace tolvane;
using namespace tolvane::ui;

namespace {

// Whether `widget` lies in the scrolled content of a scroll area inside `window`: what is
// outside the viewport there is reached by scrolling, not lost.
bool scrolls(const QWidget& widget, const QWidget& window) {
    for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget())
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(up); area && area->viewport()->isAncestorOf(&widget))
            return true;
    return false;
}

// The part of `widget` that its ancestors up to `window` leave visible, in window coordinates.
QRect visiblePart(const QWidget& widget, const QWidget& window) {
    QRect shown(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    for (const QWidget* up = widget.parentWidget(); up && up != &window; up = up->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(up))
            break; // the content beyond the viewport scrolls into view
        shown &= QRect(up->mapTo(&window, QPoint(0, 0)), up->size());
    }
    return shown & window.rect();
}

std::string describe(const QWidget& widget, const QString& text) {
    return std::string(widget.metaObject()->className()) + " \"" + text.left(60).toStdString() + "\"";
}

// What lies beyond a scroll area's viewport is reachable only through a scroll bar the user
// can see: a page wider than its viewport, with the sideways bar switched off, is cut off.
void expectEveryScrolledPageReachable(const QWidget& window) {
    for (const QAbstractScrollArea* area : window.findChildren<QAbstractScrollArea*>()) {
        if (!area->isVisibleTo(&window))
            continue;
        const QString name = area->accessibleName().isEmpty() && area->parentWidget()
                                 ? QString::fromLatin1(area->parentWidget()->metaObject()->className())
                                 : area->accessibleName();
        const QScrollBar* across = area->horizontalScrollBar();
        if (across->maximum() > across->minimum()) {
            EXPECT_TRUE(across->isVisibleTo(&window))
                << "wider than its viewport by " << across->maximum() - across->minimum()
                << " px without a scroll bar: " << describe(*area, name);
        }
        const QScrollBar* down = area->verticalScrollBar();
        if (down->maximum() > down->minimum()) {
            EXPECT_TRUE(down->isVisibleTo(&window))
                << "taller than its viewport by " << down->maximum() - down->minimum()
                << " px without a scroll bar: " << describe(*area, name);
        }
    }
}

void expectNothingCutOff(const QWidget& window) {
    expectEveryScrolledPageReachable(window);
    int labels = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&window) || label->text().isEmpty() || label->textFormat() == Qt::RichText)
            continue;
        ++labels;
        const QString text = label->text();
        if (const auto* eliding = qobject_cast<const ElidingLabel*>(label)) {
            EXPECT_EQ(text, eliding->fullText()) << "elided: " << describe(*label, eliding->fullText());
        }
        const QRect room = label->contentsRect();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << "cut below: " << describe(*label, text);
        } else {
            const QFontMetrics metrics(label->font());
            for (const QString& line : text.split(QLatin1Char('\n')))
                EXPECT_LE(metrics.horizontalAdvance(line), room.width() + 1) << "cut at the end: " << describe(*label, text);
        }
        if (scrolls(*label, window))
            continue;
        const QRect whole(label->mapTo(&window, QPoint(0, 0)), label->size());
        EXPECT_EQ(visiblePart(*label, window), whole) << "clipped: " << describe(*label, text);
    }
    EXPECT_GT(labels, 0);

    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&window) || button->size().isEmpty())
            continue;
        const QString name = button->text().isEmpty() ? button->accessibleName() : button->text();
        EXPECT_GE(button->width(), std::min(button->sizeHint().width(), button->minimumSizeHint().width()))
            << "squeezed: " << describe(*button, name);
        if (scrolls(*button, window))
            continue;
        const QRect whole(button->mapTo(&window, QPoint(0, 0)), button->size());
        EXPECT_EQ(visiblePart(*button, window), whole) << "out of reach: " << describe(*button, name);
    }
}

class PageFitTest : public tolvane::testing::AppModelFixture {
protected:
    void open(DashboardDestination destination, QSize size) {
        m().onboarding().setPresented(false);
        m().setSelectedDestination(destination);
        view = std::make_unique<DashboardView>(m(), DashboardPages::system(), QStringList{QStringLiteral("tolvane")});
        view->continueOffline();
        view->resize(size);
        view->show();
        settle();
        QApplication::processEvents();
        settle();
    }
    void expectEveryPageFits(QSize size);
    void TearDown() override {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::unique_ptr<DashboardView> view;
};

} // namespace

void PageFitTest::expectEveryPageFits(QSize size) {
    const std::pair<DashboardDestination, const char*> pages[] = {
        {DashboardDestination::home, "Dictation"},   {DashboardDestination::dictionary, "Dictionary"},
        {DashboardDestination::snippets, "Phrases"}, {DashboardDestination::styles, "Style"},
        {DashboardDestination::scratchpad, "Notebook"}, {DashboardDestination::usage, "Insights"},
        {DashboardDestination::settings, "Settings"},
    };
    for (const auto& [destination, title] : pages) {
        SCOPED_TRACE(title);
        open(destination, size);
        ASSERT_EQ(view->size(), size);
        expectNothingCutOff(*view);
        TearDown();
    }
}

TEST_F(PageFitTest, EveryPageFitsTheLeastWindow) {
    expectEveryPageFits(QSize(980, 680));
}

// The common laptop window: a layout that fits the least window can still break at a width
// where it switches arrangement.
TEST_F(PageFitTest, EveryPageFitsALaptopWindow) {
    expectEveryPageFits(QSize(1440, 900));
}

TEST_F(PageFitTest, TheSignInScreenFitsTheLeastWindow) {
    m().onboarding().setPresented(false);
    view = std::make_unique<DashboardView>(m(), DashboardPages::system(),
                                           QStringList{QStringLiteral("tolvane"), QStringLiteral("--preview-sign-in")});
    view->resize(980, 680);
    view->show();
    settle();
    expectNothingCutOff(*view);
}
