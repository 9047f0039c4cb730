/*
 * Fills a DashboardPages with three factories that build simple widgets on demand. The page
 * factory takes title and symbol from navigationItem and the line of text from standInDetail. The
 * sign-in and onboarding factories share messageWithAction and differ in their texts and in what
 * the button runs. Of the three, only onboarding uses the model it is given, and not before its
 * button is clicked.
 */
#pragma once

// Plain pages for the dashboard's tests of navigation, notices and the sign-in gate: an icon,
// a title and a line per destination, and one-button sign-in and onboarding screens, so that
// those tests do not depend on what the real pages load or draw. The program never shows them.

#include <QPointer>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "app/OnboardingCoordinator.h"
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/shell/DashboardNavigation.h"
#include "ui/shell/DashboardPages.h"

namespace tolvane::testing {

using ui::ButtonKind;
using ui::DashboardPages;
using ui::EmptyMessage;
using ui::StyledButton;
using ui::navigationItem;
using ui::NavigationItem;

namespace standIn {

inline QString standInDetail(DashboardDestination destination) {
    switch (destination) {
    case DashboardDestination::home:
        return QStringLiteral("Your dictations will be listed here.");
    case DashboardDestination::dictionary:
        return QStringLiteral("Words and names written the way you spell them.");
    case DashboardDestination::snippets:
        return QStringLiteral("Short triggers that expand into longer text.");
    case DashboardDestination::styles:
        return QStringLiteral("How your dictations are written.");
    case DashboardDestination::scratchpad:
        return QStringLiteral("A place to dictate and keep notes.");
    case DashboardDestination::usage:
        return QStringLiteral("How much you dictate and how it goes.");
    case DashboardDestination::settings:
        return QStringLiteral("Shortcuts, models, permissions and your account.");
    }
    // Reached only by a value no case names. With no default in the switch, a compiler that warns
    // about unhandled enumerators points here when a destination is added.
    return {};
}

// A full-window message with one primary button under it.
inline std::unique_ptr<QWidget> messageWithAction(const QString& title, const QString& detail, const QString& symbol,
                                           const QString& actionTitle, std::function<void()> action) {
    // The caller owns the screen; the layout, message and button are its children and are deleted
    // with it.
    auto screen = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(screen.get());
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    auto* message = new EmptyMessage(title, detail, symbol, screen.get());
    // Maximum keeps the message from growing past its size hint, so spare height goes to the two
    // equal stretches and message and button stay centred together.
    message->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* button = new StyledButton(ButtonKind::signal, actionTitle, screen.get());
    // The button is also the connection's context, so the moved-in action lives no longer than the
    // button. It runs on each click and must not be empty: calling an empty std::function throws.
    QObject::connect(button, &QPushButton::clicked, button, [run = std::move(action)] { run(); });
    column->addStretch(1);
    column->addWidget(message);
    column->addSpacing(20);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return screen;
}

} // namespace standIn

inline DashboardPages standInPages() {
    DashboardPages pages;
    pages.page = [](AppModel&, DashboardDestination destination) -> std::unique_ptr<QWidget> {
        const NavigationItem& item = navigationItem(destination);
        return std::make_unique<EmptyMessage>(item.title, standIn::standInDetail(destination), item.symbol);
    };
    pages.signIn = [](AppModel&, std::function<void()> continueOffline) {
        return standIn::messageWithAction(QStringLiteral("Sign in to Tolvane"),
                                 QStringLiteral("Signing in is not available in this build yet."),
                                 QStringLiteral("person.crop.circle"), QStringLiteral("Continue without an account"),
                                 std::move(continueOffline));
    };
    pages.onboarding = [](AppModel& model) {
        // The click comes after this factory has returned, so the lambda holds a QPointer by
        // value. It turns null when the model is destroyed, and a late click then does nothing.
        QPointer<AppModel> guarded(&model);
        return standIn::messageWithAction(QStringLiteral("Welcome to Tolvane"),
                                 QStringLiteral("Hold your shortcut, speak, and let go."),
                                 QStringLiteral("waveform"), QStringLiteral("Get started"), [guarded] {
                                     // The completion time is read from the model's own wall clock
                                     // at the click, not when the page is built.
                                     if (guarded)
                                         guarded->onboarding().complete(guarded->services().wallClock->now());
                                 });
    };
    return pages;
}

} // namespace tolvane::testing
