#include "ui/library/LibraryConflictReviewView.h"

#include <set>

#include <QHBoxLayout>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "base/Text.h"
#include "model/LibrarySyncState.h"
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryWidgets.h"

namespace tolvane::ui {

namespace {

QWidget* versionPanel(const QString& label, const std::string& text) {
    auto* panel = new RoundedBox(11, Palette::fill());
    panel->setMinimumHeight(90);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    QFont caps = Fonts::system(9, QFont::Bold);
    caps.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    layout->addWidget(plainLabel(label.toUpper(), caps, Palette::inkTertiary()));
    auto* body = plainLabel(LibraryConflictReviewView::panelText(text), Fonts::system(12), Palette::inkSecondary());
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setAccessibleName(label + QStringLiteral(": ") + body->text());
    layout->addWidget(body);
    layout->addStretch(1);
    return panel;
}

QWidget* conflictCard(AppModel& model, const LibrarySyncConflict& conflict) {
    auto* card = new RoundedBox(16, Palette::surface(), 1.0, ColorToken(Palette::hairline()));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* top = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    const QString title = QString::fromStdString(conflictTitle(conflict));
    auto* titleLabel = plainLabel(title, Fonts::system(14, QFont::DemiBold), Palette::ink());
    titleLabel->setWordWrap(true);
    titles->addWidget(titleLabel);
    titles->addWidget(plainLabel(QString::fromStdString(entityTypeLabel(conflict.entityType)),
                                 Fonts::system(10, QFont::Medium), Palette::inkTertiary()));
    top->addLayout(titles, 1);
    // How many saves the cloud copy has seen, said as the user would; a copy never saved there
    // has nothing to count.
    if (conflict.currentRevision > 0)
        top->addWidget(plainLabel(conflict.currentRevision == 1
                                      ? QStringLiteral("Saved once in the cloud")
                                      : QStringLiteral("Saved ") + QString::number(conflict.currentRevision) +
                                            QStringLiteral(" times in the cloud"),
                                  Fonts::system(10), Palette::inkTertiary()));
    layout->addLayout(top);

    auto* versions = new QHBoxLayout;
    versions->setSpacing(12);
    versions->addWidget(versionPanel(QStringLiteral("Cloud version"), conflictCloudSummary(conflict)), 1,
                        Qt::AlignTop);
    versions->addWidget(versionPanel(QStringLiteral("My version"), conflictLocalSummary(conflict)), 1, Qt::AlignTop);
    layout->addLayout(versions);

    auto* footer = new QHBoxLayout;
    footer->addWidget(plainLabel(QStringLiteral("Choosing a version resolves only this item."), Fonts::system(10),
                                 Palette::inkTertiary()));
    footer->addStretch(1);
    auto* keepCloud = new StyledButton(ButtonKind::quiet, QStringLiteral("Keep cloud version"));
    auto* useMine = new StyledButton(ButtonKind::signal, QStringLiteral("Use my version"));
    keepCloud->setAccessibleName(QStringLiteral("Keep cloud version of ") + title);
    useMine->setAccessibleName(QStringLiteral("Use my version of ") + title);
    footer->addWidget(keepCloud);
    footer->addWidget(useMine);
    layout->addLayout(footer);

    // The choice takes the conflict as listed now; the model keeps no reference into its list.
    QPointer<AppModel> target(&model);
    QObject::connect(keepCloud, &QPushButton::clicked, card, [target, conflict] {
        if (target)
            target->library().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::keepCloud);
    });
    QObject::connect(useMine, &QPushButton::clicked, card, [target, conflict] {
        if (target)
            target->library().resolveLibrarySyncConflict(conflict, LibraryConflictResolution::useMine);
    });
    card->setAccessibleName(title);
    return card;
}

} // namespace

QString LibraryConflictReviewView::panelText(const std::string& text) {
    if (text.empty())
        return QStringLiteral("No descriptive text");
    const std::string cut = text::truncatedToUTF16Count(text, panelTextLimit);
    QString shown = QString::fromStdString(cut);
    if (cut.size() < text::repairedUtf8(text).size())
        shown += QStringLiteral("\u2026");
    return shown;
}

LibraryConflictReviewView::LibraryConflictReviewView(AppModel& model, QWidget* parent)
    : QDialog(parent), model_(&model) {
    setWindowTitle(QStringLiteral("Review sync versions"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(720, 520);
    setAutoFillBackground(true);
    auto applyCanvas = [this] {
        QPalette colours = palette();
        colours.setColor(QPalette::Window, Palette::canvas().current());
        setPalette(colours);
    };
    applyCanvas();
    connect(&Theme::instance(), &Theme::changed, this, applyCanvas);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QFont titleFont = Palette::titleSerif();
    titleFont.setPixelSize(22);
    titleFont.setWeight(QFont::DemiBold);
    titles->addWidget(plainLabel(QStringLiteral("Review sync versions"), titleFont, Palette::ink()));
    titles->addWidget(plainLabel(QStringLiteral("Tolvane preserved both copies. Nothing changes until you choose."),
                                 Fonts::system(11), Palette::inkSecondary()));
    header->addLayout(titles, 1);
    done_ = new StyledButton(ButtonKind::quiet, QStringLiteral("Done"));
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done_, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    body_ = new QStackedWidget;
    body_->addWidget(new EmptyMessage(QStringLiteral("Everything is resolved"),
                                      QStringLiteral("Your library can continue syncing normally."),
                                      QStringLiteral("checkmark.icloud")));
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_ = new QWidget;
    list_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(12);
    listLayout_->addStretch(1);
    scroll->setWidget(list_);
    scroll->viewport()->setAutoFillBackground(false);
    body_->addWidget(scroll);
    layout->addWidget(body_, 1);

    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::librarySyncConflicts)
            rebuild();
    });
    rebuild();
}

QWidget* LibraryConflictReviewView::cardFor(const Uuid& conflictID) const {
    const auto found = cards_.find(conflictID);
    return found == cards_.end() ? nullptr : found->second.second;
}

bool LibraryConflictReviewView::showsEmptyMessage() const {
    return body_->currentIndex() == 0;
}

void LibraryConflictReviewView::rebuild() {
    if (!model_)
        return;
    const auto& conflicts = model_->library().librarySyncConflicts();
    // Cards are keyed by conflict, so a card whose conflict is unchanged keeps its widgets
    // (and the keyboard focus in it) while others come and go.
    std::map<Uuid, std::pair<LibrarySyncConflict, QWidget*>> next;
    for (const auto& conflict : conflicts) {
        auto found = cards_.find(conflict.id);
        if (found != cards_.end() && found->second.first == conflict) {
            next.emplace(conflict.id, std::move(found->second));
            cards_.erase(found);
        } else if (!next.count(conflict.id)) {
            next.emplace(conflict.id, std::make_pair(conflict, conflictCard(*model_, conflict)));
        }
    }
    for (auto& [id, entry] : cards_)
        entry.second->deleteLater();
    cards_ = std::move(next);
    int index = 0;
    std::set<Uuid> placed;
    for (const auto& conflict : conflicts) {
        if (!placed.insert(conflict.id).second)
            continue;
        QWidget* card = cards_.at(conflict.id).second;
        if (listLayout_->indexOf(card) != index) {
            listLayout_->removeWidget(card);
            listLayout_->insertWidget(index, card);
        }
        ++index;
    }
    body_->setCurrentIndex(conflicts.empty() ? 0 : 1);
}

} // namespace tolvane::ui
