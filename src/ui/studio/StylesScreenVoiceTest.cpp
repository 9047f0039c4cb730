/*
 * Lays out the voice test and copies the state of page_ into it. buildVoiceTest makes the widgets
 * once and must run before refreshVoiceTest, which writes to the members it fills in. User input
 * goes the other way: a chosen strength, an edited draft and the run button each call page_, and
 * refreshVoiceTest reads the outcome back. The strength and draft handlers do nothing while
 * binding_ is set, so that changes written by the screen can be kept apart from the user's.
 */
#include "ui/studio/StylesScreen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/library/LibraryWidgets.h"

// The writing studio's voice test: a draft polished at a chosen strength in the voice being
// edited, side by side with what came back, and what became of the last run.

namespace tolvane::ui {

QWidget* StylesScreen::buildVoiceTest() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The blank detail holds the place of the text that refreshVoiceTest writes.
    auto* title = new SectionTitle(QStringLiteral("Voice test"), QStringLiteral(" "));
    testDetail_ = title->detailLabel();
    layout->addWidget(title);
    auto* surface = new SectionSurface;
    auto* host = new QWidget;
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    // The picker beside the run button while both fit; in a narrow editor column the button
    // moves under the picker rather than pushing the page wider than the window.
    auto* controls = new QWidget;
    auto* pickerBox = new QWidget(controls);
    auto* picker = new QHBoxLayout(pickerBox);
    picker->setContentsMargins(0, 0, 0, 0);
    auto* strengthLabel =
        studio::plainText(QStringLiteral("Preview strength"), Fonts::system(12), Palette::inkSecondary());
    picker->addWidget(strengthLabel, 0, Qt::AlignVCenter);
    strength_ = new QComboBox;
    strength_->setAccessibleName(QStringLiteral("Preview strength"));
    strength_->setFixedWidth(180);
    strengthLabel->setBuddy(strength_);
    // The level travels as the item's integer data, so the handler does not depend on the order of
    // the options. QComboBox sends activated for a user's choice, not when code sets the index.
    connect(strength_, &QComboBox::activated, this, [this](int index) {
        if (!binding_ && index >= 0)
            page_.setPreviewLevel(static_cast<CleanupLevel>(strength_->itemData(index).toInt()));
    });
    picker->addWidget(strength_, 0, Qt::AlignVCenter);
    picker->addStretch(1);
    run_ = new StyledButton(ButtonKind::signal, QStringLiteral("Run voice test"), controls);
    connect(run_, &QPushButton::clicked, this, [this] { page_.runVoiceTest(); });
    FittingLayout::Parts parts;
    parts.lead = pickerBox;
    parts.trail = run_;
    // The width the picker needs is its label, the gap and the 180-pixel box; the trailing stretch
    // adds nothing.
    parts.leadIdealWidth = [picker] { return picker->minimumSize().width(); };
    // Half of each part's own height serves as its baseline, so matching the two lines up their
    // middles.
    parts.leadBaseline = [pickerBox] { return pickerBox->sizeHint().height() / 2; };
    parts.trailBaseline = [this] { return run_->sizeHint().height() / 2; };
    new FittingLayout(controls, {12, 0, 12}, std::move(parts));
    stack->addWidget(controls);

    // Only the visible caption is put in capitals; the accessible name keeps the caption as given.
    const auto pane = [](const QString& caption, QPlainTextEdit* editor) {
        auto* box = new QWidget;
        auto* paneLayout = new QVBoxLayout(box);
        paneLayout->setContentsMargins(0, 0, 0, 0);
        paneLayout->setSpacing(6);
        QFont captionFont = Fonts::system(10, QFont::DemiBold);
        captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
        paneLayout->addWidget(studio::plainText(caption.toUpper(), captionFont, Palette::inkTertiary()));
        editor->setAccessibleName(caption);
        paneLayout->addWidget(studio::outlinedBox(editor, 12, 170));
        return box;
    };
    auto* panes = new QHBoxLayout;
    panes->setSpacing(16);
    source_ = studio::bareEditor(studio::serifFont(13));
    // textChanged also fires when code replaces the text, hence the binding_ test.
    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        if (!binding_)
            page_.setPreviewSource(source_->toPlainText().toStdString());
    });
    output_ = studio::bareEditor(studio::serifFont(13));
    output_->setReadOnly(true);
    // Disabled as well as read-only, the result takes no focus and its text cannot be selected.
    output_->setEnabled(false);
    panes->addWidget(pane(QStringLiteral("Draft"), source_), 1, Qt::AlignTop);
    auto* arrow = new SymbolView(QStringLiteral("arrow.right"), 14, Palette::inkTertiary());
    auto* arrowColumn = new QVBoxLayout;
    // The fixed space lowers the arrow to stand beside the editors, and the stretch below keeps it
    // there.
    arrowColumn->addSpacing(70);
    arrowColumn->addWidget(arrow);
    arrowColumn->addStretch(1);
    panes->addLayout(arrowColumn);
    panes->addWidget(pane(QStringLiteral("Tolvane"), output_), 1, Qt::AlignTop);
    stack->addLayout(panes);

    testStatusRow_ = new QWidget;
    auto* status = new QHBoxLayout(testStatusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    testSeal_ = new SymbolView(QStringLiteral("checkmark.seal.fill"), 12, Palette::success());
    status->addWidget(testSeal_, 0, Qt::AlignVCenter);
    testStatus_ = studio::plainText(QString(), Fonts::system(11, QFont::Medium), Palette::success());
    testStatus_->setWordWrap(true);
    status->addWidget(testStatus_, 1);
    stack->addWidget(testStatusRow_);

    surface->contentLayout()->addWidget(host);
    layout->addWidget(surface);
    return section;
}

void StylesScreen::refreshVoiceTest() {
    // A voice test needs a model that can use a voice; the editor's note already says there is none.
    voiceTest_->setVisible(page_.voicesCanRun());
    testDetail_->setText(studio::qs(page_.voiceTestDetail()));
    const auto levels = page_.previewLevels();
    // The options are remade only when count, values or order differ. Three levels against three
    // items are compared pair by pair, and the first mismatch ends the loop; a box with no items
    // yet fails on the count as soon as there is a level to offer.
    bool sameLevels = static_cast<int>(levels.size()) == strength_->count();
    for (std::size_t i = 0; sameLevels && i < levels.size(); ++i)
        sameLevels = strength_->itemData(static_cast<int>(i)).toInt() == static_cast<int>(levels[i]);
    if (!sameLevels) {
        strength_->clear();
        for (const CleanupLevel level : levels)
            strength_->addItem(
                QString::fromUtf8(displayName(level).data(), static_cast<int>(displayName(level).size())),
                static_cast<int>(level));
    }
    // A strength the model does not offer shows no option as chosen.
    strength_->setCurrentIndex(strength_->findData(static_cast<int>(page_.previewLevel())));
    run_->setText(studio::qs(page_.runButtonTitle()));
    run_->setEnabled(page_.runEnabled());
    // Replacing all the text of a QPlainTextEdit loses the caret and the undo history, which
    // matters while a draft is being typed.
    studio::setPlainIfDifferent(source_, page_.previewSource());
    studio::setPlainIfDifferent(output_, page_.previewOutput());

    using Kind = StudioPage::VoiceTestStatus::Kind;
    // Taken once, so the visibility, wording and colour below describe the same state.
    const StudioPage::VoiceTestStatus status = page_.voiceTestStatus();
    testStatusRow_->setVisible(status.kind != Kind::none);
    // The seal belongs to a finished run alone; error, warning and note show just their text.
    testSeal_->setVisible(status.kind == Kind::done);
    testStatus_->setText(studio::qs(status.text));
    testStatus_->setAccessibleName(studio::qs(status.accessibleName));
    // The label is reused from run to run, so each case sets both font and colour; a missing one
    // would keep the previous kind's look.
    switch (status.kind) {
    case Kind::error:
        testStatus_->setFont(Fonts::system(11, QFont::Medium));
        testStatus_->setColor(Palette::danger());
        break;
    case Kind::done:
        testStatus_->setFont(Fonts::system(11, QFont::Medium));
        testStatus_->setColor(Palette::success());
        break;
    // With none the whole row is hidden, so the style set here is not seen.
    case Kind::warning:
    case Kind::none:
        testStatus_->setFont(Fonts::system(11));
        testStatus_->setColor(Palette::warningText());
        break;
    case Kind::note:
        testStatus_->setFont(Fonts::system(11));
        testStatus_->setColor(Palette::inkSecondary());
        break;
    }
}

} // namespace tolvane::ui
