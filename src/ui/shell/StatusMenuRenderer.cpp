#include "ui/shell/StatusMenuRenderer.h"

#include <QActionGroup>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPalette>

#include "ui/components/ProgramStyle.h"
#include "ui/components/Symbols.h"

namespace tolvane::ui {

namespace {

// A menu item's symbol: the themed icon, or our drawing in the menu's text colours (enabled
// and disabled), so it reads on a dark menu as well as a light one. A label's symbol keeps
// the enabled colour: the label is read, not greyed.
QIcon menuSymbol(const QString& symbol, const QPalette& palette, bool label) {
    const QString name = freedesktopIconName(symbol);
    if (!name.isEmpty() && QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    const QColor normalTint = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor disabledTint = label ? normalTint : palette.color(QPalette::Disabled, QPalette::WindowText);
    QIcon icon;
    for (int size : {16, 24, 32}) {
        const QPixmap normal = tintedSymbol(symbol, size, normalTint);
        const QPixmap disabled = tintedSymbol(symbol, size, disabledTint);
        if (!normal.isNull())
            icon.addPixmap(normal, QIcon::Normal);
        if (!disabled.isNull())
            icon.addPixmap(disabled, QIcon::Disabled);
    }
    return icon;
}

} // namespace

StatusMenuRenderer::StatusMenuRenderer(AppModel& model, MenuBarActions actions, QMenu& menu, QObject* parent)
    : QObject(parent), actions_(std::move(actions)), content_(model), menu_(menu) {}

StatusMenuRenderer::~StatusMenuRenderer() {
    for (const QPointer<QMenu>& submenu : submenus_)
        delete submenu.data();
}

void StatusMenuRenderer::render() {
    menu_.clear();
    for (const QPointer<QMenu>& submenu : submenus_)
        delete submenu.data();
    submenus_.clear();
    const bool configured = actions_.updatesConfigured && actions_.updatesConfigured();
    const bool canCheck = configured && actions_.canCheckForUpdates && actions_.canCheckForUpdates();
    addItems(menu_, content_.items(configured, canCheck), false);
}

void StatusMenuRenderer::addItems(QMenu& menu, const std::vector<StatusMenuItem>& items, bool exclusive) {
    // One choice among the items: the style draws radio marks for an exclusive group.
    QActionGroup* group = nullptr;
    if (exclusive)
        group = new QActionGroup(&menu);
    for (const StatusMenuItem& item : items) {
        if (item.kind == StatusMenuItem::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        if (item.kind == StatusMenuItem::Kind::submenu) {
            auto* submenu = new QMenu(item.title, &menu_);
            submenus_.emplace_back(submenu);
            addItems(*submenu, item.children, item.exclusive);
            menu.addMenu(submenu);
            continue;
        }
        const bool label = item.action == StatusMenuAction::none;
        QAction* action = menu.addAction(item.title);
        if (!item.symbol.isEmpty())
            action->setIcon(menuSymbol(item.symbol, menu.palette(), label));
        if (!item.toolTip.isEmpty())
            action->setToolTip(item.toolTip);
        if (!item.shortcut.isEmpty())
            action->setShortcut(QKeySequence::fromString(item.shortcut, QKeySequence::PortableText));
        action->setCheckable(item.checkable);
        action->setChecked(item.checked);
        if (group && item.checkable)
            group->addAction(action);
        // Disabled still, so a tray host that draws the exported menu itself shows it as the
        // no-action line it is; our own menus draw it as a label.
        action->setEnabled(item.enabled && !label);
        if (label) {
            action->setProperty(ProgramStyle::menuLabelProperty, true);
            continue;
        }
        action->setData(item.value);
        const StatusMenuAction kind = item.action;
        connect(action, &QAction::triggered, this,
                [this, kind, action] { content_.perform(kind, action->data(), actions_); });
    }
}

} // namespace tolvane::ui
