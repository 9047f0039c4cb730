/*
 * Builds the narrow column that lists writing profiles and keeps its rows in step with page_.
 * buildProfileColumn lays out the header, the outlined box and the footer once, leaving the box
 * empty; it must run before refreshRows, which fills the box through rowsLayout_. refreshRows asks
 * page_ for the rows, compares them with shownRows_ and remakes the buttons only on a difference.
 * Clicks go back to page_ through chooseRow or createProfile.
 */
#include "ui/studio/StylesScreen.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Shapes.h"
#include "ui/library/LibraryWidgets.h"

// The writing studio's profile list: the column of voices, its header with the create button,
// and the rows made again whenever the list the page shows changes.

namespace tolvane::ui {

namespace {

constexpr int listWidth = 244;

} // namespace

QWidget* StylesScreen::buildProfileColumn() {
    auto* column = new QWidget;
    column->setFixedWidth(listWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(studio::heading(QStringLiteral("Voices"), Fonts::system(13, QFont::DemiBold)), 0,
                      Qt::AlignVCenter);
    header->addStretch(1);
    auto* plus = new studio::RowButton;
    auto* plusLayout = new QHBoxLayout(plus);
    plusLayout->setContentsMargins(0, 0, 0, 0);
    auto* plusSymbol = new SymbolView(QStringLiteral("plus"), 11, Palette::inkSecondary());
    // The symbol lies over the button's middle, so without this it could take mouse events meant
    // for the button.
    plusSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    plusLayout->addWidget(plusSymbol, 0, Qt::AlignCenter);
    plus->setFixedSize(22, 22);
    plus->setToolTip(QStringLiteral("Create a voice"));
    plus->setAccessibleName(QStringLiteral("Create a voice"));
    connect(plus, &QAbstractButton::clicked, this, [this] { page_.createProfile(); });
    create_ = plus;
    header->addWidget(plus, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* box = new RoundedBox(11, Palette::canvas(), 1.0, ColorToken(Palette::hairline()));
    box->setAccessibleName(QStringLiteral("Voices"));
    rowsLayout_ = new QVBoxLayout(box);
    // Rows keep clear of the box's rounded corners; the chosen one is a rounded fill inside.
    rowsLayout_->setContentsMargins(4, 4, 4, 4);
    rowsLayout_->setSpacing(0);
    layout->addWidget(box);

    auto* footer =
        studio::plainText(studio::qs(StudioPage::footer()), Fonts::system(10), Palette::inkTertiary());
    footer->setContentsMargins(2, 0, 2, 0);
    footer->setWordWrap(true);
    layout->addWidget(footer);
    return column;
}

void StylesScreen::refreshRows() {
    std::vector<StudioPage::ProfileRow> rows = page_.rows();
    const auto same = [](const StudioPage::ProfileRow& a, const StudioPage::ProfileRow& b) {
        return a.profile.id == b.profile.id && a.profile.name == b.profile.name && a.selected == b.selected &&
               a.active == b.active && a.isNew == b.isNew && a.dividerBelow == b.dividerBelow &&
               a.symbol == b.symbol && a.secondLine == b.secondLine;
    };
    // An empty first answer would match an empty shownRows_; rowsShown_ lets the first call
    // through so that the box still gets hidden.
    if (rowsShown_ && rows.size() == shownRows_.size() &&
        std::equal(rows.begin(), rows.end(), shownRows_.begin(), same))
        return;
    rowsShown_ = true;
    // A row may be the one being clicked: it goes once the click is over.
    QWidget* focused = QApplication::focusWidget();
    // Focus is read before the loop, because hiding a focused row moves focus elsewhere.
    bool hadRowFocus = false;
    for (ProfileRowButton* row : rows_) {
        hadRowFocus = hadRowFocus || row == focused;
        // Deletion waits for the event loop, so the old row is hidden and taken out of the layout
        // now, or it would stand beside its replacement.
        row->hide();
        rowsLayout_->removeWidget(row);
        row->deleteLater();
    }
    rows_.clear();
    for (const auto& row : rows) {
        auto* button = new ProfileRowButton(row);
        // The handler keeps its own copy, since the button outlives both this loop and the rows
        // vector.
        const WritingProfile profile = row.profile;
        connect(button, &QAbstractButton::clicked, this, [this, profile] { page_.chooseRow(profile); });
        rowsLayout_->addWidget(button);
        rows_.push_back(button);
        // Keyboard focus lands on the selected row, even if another row held it before.
        if (hadRowFocus && row.selected)
            button->setFocus(Qt::OtherFocusReason);
    }
    // The layout's parent is the outlined box, which would otherwise stand empty.
    rowsLayout_->parentWidget()->setVisible(!rows.empty());
    // Moved last, as the loop and the visibility test still read rows.
    shownRows_ = std::move(rows);
}

} // namespace tolvane::ui
