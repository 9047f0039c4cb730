#include "ui/library/ScratchpadScreen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryWidgets.h"

namespace tolvane::ui {

namespace {

void paintCanvas(QWidget* widget) {
    widget->setAutoFillBackground(true);
    QPalette colours = widget->palette();
    colours.setColor(QPalette::Window, Palette::canvas().current());
    widget->setPalette(colours);
}

void colourEditor(QPlainTextEdit* editor) {
    QPalette colours = editor->palette();
    colours.setColor(QPalette::Text, Palette::ink().current());
    colours.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(colours);
}

} // namespace

ScratchpadScreen::ScratchpadScreen(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    paintCanvas(this);
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(38, 28, 38, 36);
    page->setSpacing(16);

    page->addWidget(new PageHeader(QStringLiteral("Scratchpad"),
                                   QStringLiteral("A local, session-only place to dictate before moving text elsewhere.")));

    auto* status = new QHBoxLayout;
    status->addWidget(new StatusLabel(QStringLiteral("Never synced"), StatusLabel::Tone::ready), 0, Qt::AlignVCenter);
    auto* caption = new TokenLabel(QStringLiteral("Tolvane clears the Scratchpad when it quits."),
                                   Fonts::system(11), Palette::inkTertiary());
    status->addWidget(caption, 0, Qt::AlignVCenter);
    status->addStretch(1);
    copy_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Copy all"));
    connect(copy_, &QPushButton::clicked, this, &ScratchpadScreen::copyAll);
    status->addWidget(copy_, 0, Qt::AlignVCenter);
    clear_ = new PlainButton(QStringLiteral("Clear"), Fonts::system(13), Palette::inkSecondary());
    connect(clear_, &QPushButton::clicked, this, &ScratchpadScreen::clear);
    status->addWidget(clear_, 0, Qt::AlignVCenter);
    page->addLayout(status);

    auto* box = new RoundedBox(16, Palette::surface(), 1.0, ColorToken(Palette::hairline()));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 16, 16, 16);
    editor_ = new QPlainTextEdit;
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(Fonts::system(15));
    editor_->setAccessibleName(QStringLiteral("Scratchpad text"));
    editor_->setTabChangesFocus(true);
    editor_->viewport()->setAutoFillBackground(false);
    colourEditor(editor_);
    boxLayout->addWidget(editor_);
    page->addWidget(box, 1);

    connect(editor_, &QPlainTextEdit::textChanged, this, &ScratchpadScreen::updateButtons);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        paintCanvas(this);
        colourEditor(editor_);
    });
    updateButtons();
}

void ScratchpadScreen::copyAll() {
    const QString text = editor_->toPlainText();
    if (text.isEmpty())
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
}

void ScratchpadScreen::clear() {
    editor_->clear();
}

void ScratchpadScreen::updateButtons() {
    const bool hasText = !editor_->document()->isEmpty();
    copy_->setEnabled(hasText);
    clear_->setEnabled(hasText);
}

} // namespace tolvane::ui
