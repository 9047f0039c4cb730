/*
 * Builds the column that edits the page's current draft and keeps it in step with that draft. The
 * build functions run once and connect each field and button to a call on page_; they put no draft
 * data into the widgets. refreshEditor does that later: it copies the draft and the page's answers
 * into the widgets, remakes the writing choices when they differ, and ends by telling
 * showCustomization whether the teaching section is open. It has to run with binding_ set, as
 * refresh does, or filling the multi-line fields would be sent back to the page as edits.
 */
#include "ui/studio/StylesScreen.h"

#include <algorithm>
#include <optional>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "ui/components/Buttons.h"
#include "ui/components/ElidingLabel.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Palette.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryWidgets.h"

// The writing studio's profile editor: the teammate banner, the voice's identity and actions,
// the three direction sections and the "Teach the voice" section that opens and closes.

namespace tolvane::ui {

namespace {

// The least width the voice name and purpose keep beside the actions.
constexpr int identityFieldsMinimum = 280;

} // namespace

// Stacks the sections from top to bottom and returns the column without a parent; the caller's
// layout takes it over. The parts that change are kept in members, because refreshEditor reaches
// them directly.
QWidget* StylesScreen::buildEditorColumn() {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // Made for every draft, but refreshEditor shows it only when there is a draft and it cannot be
    // edited.
    banner_ = new RoundedBox(11, Palette::info(), 0.08);
    {
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(12);
        row->addWidget(new SymbolView(QStringLiteral("person.2.fill"), 14, Palette::info()), 0,
                       Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(studio::plainText(QStringLiteral("Shared by a teammate"),
                                           Fonts::system(12, QFont::DemiBold), Palette::ink()));
        auto* detail = studio::plainText(
            QStringLiteral("You can use this voice as-is. Make your own copy before changing its "
                           "direction or controls."),
            Fonts::system(10), Palette::inkSecondary());
        // Without wrapping, the sentence would set the column's least width to its full length on
        // one line.
        detail->setWordWrap(true);
        texts->addWidget(detail);
        // The texts take all spare width, which keeps the copy button at its own size on the right
        // edge.
        row->addLayout(texts, 1);
        makeCopy_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Make my copy"));
        connect(makeCopy_, &QPushButton::clicked, this, [this] { page_.makeCopy(); });
        row->addWidget(makeCopy_, 0, Qt::AlignVCenter);
    }
    layout->addWidget(banner_);
    layout->addWidget(buildIdentitySection());
    layout->addWidget(buildDirectionSections());
    layout->addWidget(buildCustomizationSection());
    voiceTest_ = buildVoiceTest();
    layout->addWidget(voiceTest_);
    return column;
}

// Lays out three rows: the fields with their actions, the status line above a hairline, and the
// toggle for the teaching section. The first row uses a FittingLayout, since a plain horizontal
// box cannot move the actions under the fields.
QWidget* StylesScreen::buildIdentitySection() {
    auto* section = new QWidget;
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // The name and purpose beside the actions while they have room for a whole name; under
    // a narrower page the actions move under the fields instead of squeezing them.
    auto* top = new QWidget;
    // Given top as parent here, as actionsBox is below, because both reach the layout as plain
    // pointers inside Parts.
    auto* fieldsBox = new QWidget(top);
    auto* fields = new QVBoxLayout(fieldsBox);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(4);
    name_ = new ElidingLineEdit;
    name_->setFrame(false);
    name_->setFont(studio::serifFont(22, QFont::DemiBold));
    name_->setPlaceholderText(QStringLiteral("Voice name"));
    name_->setAccessibleName(QStringLiteral("Voice name"));
    name_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // Tall enough for the serif's ascenders and descenders.
    name_->setMinimumHeight(QFontMetrics(name_->font()).height() + 8);
    // QLineEdit emits textEdited for typing but not for setText, so the binding_ check is a second
    // guard here; for the multi-line fields further down it is the only one.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!binding_)
            page_.setName(text.toStdString());
    });
    purpose_ = new ElidingLineEdit;
    purpose_->setFrame(false);
    purpose_->setFont(Fonts::system(12));
    purpose_->setPlaceholderText(QStringLiteral("What should this voice help you write?"));
    purpose_->setAccessibleName(QStringLiteral("What should this voice help you write?"));
    purpose_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    connect(purpose_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!binding_)
            page_.setPurpose(text.toStdString());
    });
    fields->addWidget(name_);
    fields->addWidget(purpose_);
    auto* actionsBox = new QWidget(top);
    auto* actions = new QHBoxLayout(actionsBox);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    // The text never changes; refreshEditor only shows or hides it, following
    // page_.hasUnsavedChanges().
    unsaved_ = studio::plainText(QStringLiteral("Unsaved changes"), Fonts::system(10, QFont::Medium),
                                 Palette::warningText());
    actions->addWidget(unsaved_, 0, Qt::AlignVCenter);
    // With the voice's other actions, not alone on a line of its own.
    delete_ = new PlainButton(QStringLiteral("Delete"), Fonts::system(11, QFont::Medium), Palette::danger());
    connect(delete_, &QPushButton::clicked, this, [this] { page_.deleteDraft(); });
    actions->addWidget(delete_, 0, Qt::AlignVCenter);
    save_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Save"));
    connect(save_, &QPushButton::clicked, this, [this] { page_.saveDraft(); });
    actions->addWidget(save_, 0, Qt::AlignVCenter);
    activate_ = new StyledButton(ButtonKind::signal, QStringLiteral("Use this voice"));
    connect(activate_, &QPushButton::clicked, this, [this] { page_.useVoice(); });
    actions->addWidget(activate_, 0, Qt::AlignVCenter);
    // Sits in the same row as activate_, and refreshEditor shows exactly one of the two. It starts
    // hidden so that both are not visible before the first refresh.
    activeMark_ = new QWidget(actionsBox);
    auto* mark = new QHBoxLayout(activeMark_);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(6);
    mark->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 13, Palette::accent()), 0,
                    Qt::AlignVCenter);
    mark->addWidget(studio::plainText(QStringLiteral("Active voice"), Fonts::system(12, QFont::DemiBold),
                                      Palette::accent()),
                    0, Qt::AlignVCenter);
    // The mark is a bare widget around a symbol and a label, so it needs a name of its own for
    // assistive technology.
    activeMark_->setAccessibleName(QStringLiteral("Active voice"));
    activeMark_->hide();
    actions->addWidget(activeMark_, 0, Qt::AlignVCenter);
    FittingLayout::Parts parts;
    parts.lead = fieldsBox;
    parts.trail = actionsBox;
    // Measured on each call, because the name changes while the page lives; an empty name is
    // measured by its placeholder. The 24 pixels are room around the text. A name 200 pixels wide
    // gives 224, so the minimum of 280 wins; one of 300 gives 324.
    parts.leadIdealWidth = [this] {
        const QFontMetrics metrics(name_->font());
        const int name =
            metrics.horizontalAdvance(name_->text().isEmpty() ? name_->placeholderText() : name_->text());
        return std::max(identityFieldsMinimum, name + 24);
    };
    // Centred on each other rather than on a baseline: the trail is a row of buttons.
    parts.leadBaseline = [fieldsBox] { return fieldsBox->sizeHint().height() / 2; };
    // Half the height stands in for a baseline on both sides. With fields 60 high and actions 32
    // high the values are 30 and 16, so lining them up puts the actions 14 pixels below the top of
    // the fields.
    parts.trailBaseline = [actionsBox] { return actionsBox->sizeHint().height() / 2; };
    // Constructed on top, which owns the layout, so the pointer is not kept. parts is moved from
    // here and must not be used afterwards.
    new FittingLayout(top, {12, 0, 12}, std::move(parts));
    layout->addWidget(top);

    // Text, colour and visibility all come from refreshEditor; the line stays hidden when the page
    // has no status to show.
    voiceStatus_ = studio::plainText(QString(), Fonts::system(11), Palette::warningText());
    voiceStatus_->setWordWrap(true);
    layout->addWidget(voiceStatus_);
    layout->addWidget(studio::hairline());

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    auto* toggle = new studio::RowButton;
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(2, 2, 2, 2);
    toggleRow->setSpacing(7);
    toggleRow->addWidget(new SymbolView(QStringLiteral("slider.horizontal.3"), 11, Palette::accent()), 0,
                         Qt::AlignVCenter);
    toggleRow->addWidget(studio::plainText(QStringLiteral("Teach it with an example"),
                                           Fonts::system(12, QFont::DemiBold), Palette::accent()),
                         0, Qt::AlignVCenter);
    // Kept in a member because refreshEditor turns it up or down with the section's state.
    chevron_ = new SymbolView(QStringLiteral("chevron.down"), 9, Palette::accent());
    toggleRow->addWidget(chevron_, 0, Qt::AlignVCenter);
    // Lets a click on the symbol or the label reach the button beneath. The search covers the
    // children present now, so a child added after this loop would take the mouse for itself.
    for (QWidget* child : toggle->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A click flips the checked state by itself before the page is asked; refreshEditor then sets
    // it to what the page says. setChecked does not emit clicked, so that correction does not
    // toggle the page again.
    toggle->setCheckable(true);
    toggle->setToolTip(QStringLiteral("Direction, examples, and fine controls"));
    toggle->setAccessibleName(QStringLiteral("Teach it with an example"));
    toggle->setAccessibleDescription(QStringLiteral("Direction, examples, and fine controls"));
    connect(toggle, &QAbstractButton::clicked, this, [this] { page_.toggleVoiceCustomization(); });
    toggle_ = toggle;
    bottom->addWidget(toggle, 0, Qt::AlignVCenter);
    bottom->addStretch(1);
    layout->addLayout(bottom);
    return section;
}

// Builds the choices, the brief and the guardrails under one parent, direction_, so that
// refreshEditor can disable and dim all three with one call each. The list of choices is left
// empty here and filled on refresh.
QWidget* StylesScreen::buildDirectionSections() {
    direction_ = new QWidget;
    directionFade_ = new QGraphicsOpacityEffect(direction_);
    // An enabled effect makes the whole subtree paint through an offscreen pixmap, so it stays off
    // until the sections have to be dimmed.
    directionFade_->setEnabled(false);
    direction_->setGraphicsEffect(directionFade_);
    auto* layout = new QVBoxLayout(direction_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    layout->addWidget(new SectionTitle(QStringLiteral("What are you writing?"),
                                       QStringLiteral("Pick the closest one. You can change it any time.")));
    auto* choices = new SectionSurface;
    // A host of its own for the choice buttons: refreshEditor can empty and refill choicesLayout_
    // without touching anything else in the surface.
    auto* choicesHost = new QWidget;
    choicesLayout_ = new QVBoxLayout(choicesHost);
    choicesLayout_->setContentsMargins(0, 0, 0, 0);
    choicesLayout_->setSpacing(2);
    choices->contentLayout()->addWidget(choicesHost);
    layout->addWidget(choices);

    layout->addWidget(new SectionTitle(QStringLiteral("Voice direction"),
                                       QStringLiteral("Tell the editor what excellent sounds like")));
    auto* brief = new SectionSurface;
    instructions_ =
        new EditorField(QStringLiteral("Editorial brief"),
                        QStringLiteral("Describe tone, point of view, structure, pacing, and what the "
                                       "reader should feel."),
                        118);
    brief->contentLayout()->addWidget(instructions_);
    layout->addWidget(brief);

    layout->addWidget(new SectionTitle(QStringLiteral("Language guardrails"),
                                       QStringLiteral("Teach it what to reach for\u2014and what to cut")));
    auto* guardrails = new SectionSurface;
    auto* pair = new QWidget;
    auto* pairLayout = new QHBoxLayout(pair);
    pairLayout->setContentsMargins(0, 0, 0, 0);
    pairLayout->setSpacing(16);
    prefer_ = new EditorField(QStringLiteral("Prefer"),
                              QStringLiteral("Words, phrases, devices, or habits to favor."), 90);
    avoid_ = new EditorField(
        QStringLiteral("Avoid"),
        QStringLiteral("Clich\u00E9s, filler, jargon, or phrases that never sound like you."), 90);
    // An empty field shows what belongs in it.
    instructions_->editor()->setPlaceholderText(
        QStringLiteral("For example: warm but brief, first person, one idea per paragraph, end with the next step."));
    prefer_->editor()->setPlaceholderText(QStringLiteral("For example: plain verbs, concrete numbers, “we”"));
    avoid_->editor()->setPlaceholderText(QStringLiteral("For example: leverage, synergy, circle back"));
    // Equal stretch gives each field half the width; top alignment keeps their titles level when
    // one of them is taller.
    pairLayout->addWidget(prefer_, 1, Qt::AlignTop);
    pairLayout->addWidget(avoid_, 1, Qt::AlignTop);
    guardrails->contentLayout()->addWidget(pair);
    layout->addWidget(guardrails);

    // Ties one field to one setter of the page. Both are captured by value because the connection
    // outlives this function. textChanged also fires when a refresh writes the text, so binding_
    // is what stops the draft from being written back to itself.
    const auto bind = [this](EditorField* field, void (StudioPage::*set)(const std::string&)) {
        connect(field->editor(), &QPlainTextEdit::textChanged, this, [this, field, set] {
            if (!binding_)
                (page_.*set)(field->editor()->toPlainText().toStdString());
        });
    };
    bind(instructions_, &StudioPage::setInstructions);
    bind(prefer_, &StudioPage::setPreferredLanguage);
    bind(avoid_, &StudioPage::setAvoidedLanguage);
    return direction_;
}

// Builds the section that showCustomization opens and closes. Everything hangs under
// customization_, because the animation works on that one widget's maximum height.
QWidget* StylesScreen::buildCustomizationSection() {
    customization_ = new QWidget;
    auto* layout = new QVBoxLayout(customization_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(
        new SectionTitle(QStringLiteral("Teach the voice"), QStringLiteral("Examples beat adjectives")));
    auto* surface = new SectionSurface;
    auto* host = new QWidget;
    auto* stack = new QVBoxLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    sample_ = new EditorField(
        QStringLiteral("Writing sample"),
        QStringLiteral("Paste 300\u20131,000 words that sound exactly right. The model imitates "
                       "voice\u2014not facts."),
        150);
    stack->addWidget(sample_);
    stack->addWidget(studio::hairline());
    // The title and the help text come from the page and are set by refreshEditor.
    projectContext_ = new EditorField(QString(), QString(), 120);
    stack->addWidget(projectContext_);
    surface->contentLayout()->addWidget(host);
    layout->addWidget(surface);
    // Closed from the start, the state showCustomization compares with on the first refresh.
    customization_->setVisible(false);

    connect(sample_->editor(), &QPlainTextEdit::textChanged, this, [this] {
        if (!binding_)
            page_.setWritingSample(sample_->editor()->toPlainText().toStdString());
    });
    connect(projectContext_->editor(), &QPlainTextEdit::textChanged, this, [this] {
        if (!binding_)
            page_.setProjectContext(projectContext_->editor()->toPlainText().toStdString());
    });
    return customization_;
}

// The pointer is tested first: it is null before the first animation and again once a finished one
// has deleted itself.
bool StylesScreen::isAnimatingCustomization() const {
    return customizationAnimation_ && customizationAnimation_->state() == QAbstractAnimation::Running;
}

// Copies the page's state into the widgets, top to bottom. It copes with having no draft: the
// fields are then emptied and the teaching section is closed.
void StylesScreen::refreshEditor() {
    const auto& draft = page_.draft();
    const bool editable = page_.isDraftEditable();
    // Without a draft the editor is not editable either, so testing editable alone would show the
    // teammate banner over nothing.
    banner_->setVisible(draft && !editable);
    // A plain setText would move the cursor to the end and clear the undo history, which would
    // disturb the user when a refresh comes in the middle of typing.
    studio::setLineIfDifferent(name_, draft ? draft->name : std::string());
    studio::setLineIfDifferent(purpose_, draft ? draft->purpose : std::string());
    name_->setEnabled(editable);
    purpose_->setEnabled(editable);
    unsaved_->setVisible(page_.hasUnsavedChanges());
    save_->setEnabled(page_.saveEnabled());
    activate_->setText(studio::qs(page_.activationTitle()));
    activate_->setEnabled(page_.activationEnabled());
    // Choosing the voice is the draft's own action: it stays offered where voices cannot run,
    // under the line that says why it shapes nothing yet.
    const bool settled = page_.isActiveDraft();
    const bool voicesRun = page_.voicesCanRun();
    // The button and the mark take opposite values of one flag, so the row never shows both or
    // neither.
    activate_->setVisible(!settled);
    activeMark_->setVisible(settled);
    const auto status = page_.shownVoiceStatus();
    voiceStatus_->setVisible(status.has_value());
    voiceStatus_->setText(studio::qs(status.value_or("")));
    voiceStatus_->setColor(page_.voiceStatusIsNeutral() ? Palette::inkSecondary() : Palette::warningText());
    delete_->setVisible(page_.deleteVisible());
    // Without a model that can use a voice, its direction is kept but not offered for editing,
    // and nothing is offered that would teach or test it.
    direction_->setEnabled(editable && voicesRun);
    // Kept, not offered: the sections read as put away, and the page says why.
    directionFade_->setOpacity(voicesRun ? 1.0 : 0.5);
    // On only while dimmed; at full strength the sections paint directly.
    directionFade_->setEnabled(!voicesRun);
    // voicesRun is not needed here, because the last call below closes the section when voices
    // cannot run.
    customization_->setEnabled(editable);
    toggle_->setVisible(voicesRun);

    const auto choices = page_.writingChoices();
    // The sizes are compared first, which keeps the index valid in both lists. After that only the
    // playbook and the selected flag count. If the selection moves from the first choice to the
    // third, entry 0 already differs and the loop stops there.
    bool sameChoices = choices.size() == choices_.size();
    for (std::size_t i = 0; sameChoices && i < choices.size(); ++i)
        sameChoices = choices_[i]->choice().playbook == choices[i].playbook &&
                      choices_[i]->choice().selected == choices[i].selected;
    // The buttons are replaced rather than updated. Skipping this when nothing changed keeps the
    // focus and any press in progress during the many refreshes that come from typing.
    if (!sameChoices) {
        QWidget* focused = QApplication::focusWidget();
        // The position is remembered, not the button, because the button is about to go.
        std::optional<std::size_t> focusedIndex;
        for (std::size_t i = 0; i < choices_.size(); ++i) {
            if (choices_[i] == focused)
                focusedIndex = i;
            // Hidden at once, since deleteLater keeps the button alive until control returns to
            // the event loop and it would otherwise stay visible beside its replacement.
            choices_[i]->hide();
            choicesLayout_->removeWidget(choices_[i]);
            // This refresh can be running inside the button's own clicked signal, when
            // choosePlaybook changes the page. Deleting it here would destroy the sender while it
            // is still emitting.
            choices_[i]->deleteLater();
        }
        choices_.clear();
        for (const auto& choice : choices) {
            auto* button = new WritingChoiceButton(choice);
            // Copied for the lambda: choice refers into the local list, which is gone when the
            // button is pressed.
            const WritingCraftPlaybook playbook = choice.playbook;
            connect(button, &QAbstractButton::clicked, this,
                    [this, playbook] { page_.choosePlaybook(playbook); });
            choicesLayout_->addWidget(button);
            choices_.push_back(button);
        }
        // Returns the focus to the same position, so keyboard users do not lose their place. The
        // new list may be shorter: position 4 in a list of 3 gets no focus.
        if (focusedIndex && *focusedIndex < choices_.size())
            choices_[*focusedIndex]->setFocus(Qt::OtherFocusReason);
    }

    // Writing to these editors emits textChanged, so binding_ must be set here; otherwise loading
    // another draft would count as editing it.
    studio::setPlainIfDifferent(instructions_->editor(), draft ? draft->instructions : std::string());
    studio::setPlainIfDifferent(prefer_->editor(), draft ? draft->preferredLanguage : std::string());
    studio::setPlainIfDifferent(avoid_->editor(), draft ? draft->avoidedLanguage : std::string());
    studio::setPlainIfDifferent(sample_->editor(), draft ? draft->writingSample : std::string());
    studio::setPlainIfDifferent(projectContext_->editor(), draft ? draft->projectContext : std::string());
    projectContext_->setTexts(studio::qs(page_.projectContextTitle()),
                              studio::qs(page_.projectContextHelp()));

    // Overrides the flip a click made by itself, so the button shows the page's answer.
    toggle_->setChecked(page_.showVoiceCustomization());
    chevron_->setSymbol(page_.showVoiceCustomization() ? QStringLiteral("chevron.up")
                                                       : QStringLiteral("chevron.down"),
                        Palette::accent());
    // The page may still remember the section as open while voices cannot run; it is closed then,
    // and opens again when they can. This depends on the draft too, which showCustomization checks
    // itself.
    showCustomization(page_.showVoiceCustomization() && voicesRun);
}

// Brings the teaching section to the wanted state, by animation when the page is on screen and
// motion is allowed, otherwise in one step. The maximum height is only borrowed for the movement:
// each path that completes gives it back as QWIDGETSIZE_MAX.
void StylesScreen::showCustomization(bool shown) {
    const bool target = shown && page_.draft();
    // isVisible is false for everything on a page that is not shown, so isVisibleTo asks whether
    // the section would appear with the page. It also looks at the parents in between, which is
    // why refresh sets the editor's visibility first.
    const bool visibleNow = customization_->isVisible() || customization_->isVisibleTo(this);
    // A section that is closing still counts as visible. Without the animation test, a request to
    // open it again would return here and the closing would run to its end.
    if (visibleNow == target && !isAnimatingCustomization())
        return;
    // Stopping early does not emit finished, so the old run's clean-up does not happen and its
    // height cap stays; the code below replaces or continues from it. Deleting at once leaves no
    // second animation working on the same property.
    if (customizationAnimation_) {
        customizationAnimation_->stop();
        delete customizationAnimation_.data();
    }
    if (Theme::instance().reduceMotion() || !isVisible()) {
        // Lifts a cap that an interrupted animation may have left, or the section would appear cut
        // off.
        customization_->setMaximumHeight(QWIDGETSIZE_MAX);
        customization_->setVisible(target);
        return;
    }
    // The section opens and closes by its height, in 0.18 s with easing at both ends.
    auto* animation = new QPropertyAnimation(customization_, "maximumHeight", this);
    animation->setDuration(180);
    // Slow at both ends: for a height of 400, the opening stands at 50 after 45 ms, 200 after 90
    // ms and 350 after 135 ms.
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // At least 1, so the fallback below is usable even when the size hint is zero or invalid.
    const int full = std::max(1, customization_->sizeHint().height());
    if (target) {
        // The cap goes on before the section is shown; the other way round it could appear at full
        // height before it starts to open.
        customization_->setMaximumHeight(0);
        customization_->setVisible(true);
        animation->setStartValue(0);
        // Measured again now that the section is shown; the earlier value serves only if this one
        // is not positive.
        animation->setEndValue(customization_->sizeHint().height() > 0 ? customization_->sizeHint().height()
                                                                       : full);
        // Once open, the cap has to go, or the section could not grow when its texts wrap onto
        // more lines. With customization_ as the context, the connection ends with the section.
        connect(animation, &QAbstractAnimation::finished, customization_,
                [section = customization_] { section->setMaximumHeight(QWIDGETSIZE_MAX); });
    } else {
        // Starts from the height on screen, not the full one: an opening interrupted at 150 closes
        // from 150 without a jump.
        animation->setStartValue(customization_->height());
        animation->setEndValue(0);
        // Hides first and lifts the cap second; in the reverse order the section could spring back
        // to full height. The cap is lifted so that the next showing without animation is not
        // stuck at zero.
        connect(animation, &QAbstractAnimation::finished, customization_, [section = customization_] {
            section->setVisible(false);
            section->setMaximumHeight(QWIDGETSIZE_MAX);
        });
    }
    // Stored before the start, so isAnimatingCustomization can see the run from its beginning.
    customizationAnimation_ = animation;
    // The animation frees itself at the end, and the QPointer then becomes null, which the next
    // call relies on.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace tolvane::ui
