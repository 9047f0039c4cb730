/*
 * Draws the library-sync card and keeps it in step with the model. The constructor builds a widget
 * for every control once; after that only their visibility changes. A change to one of the
 * observed model fields leads to refresh(), which gathers the input, has the card model computed
 * and passes it to present(). Clicks go to the model's library operations or open a dialog and
 * never alter the card directly, so the card moves only when the model reports a change or
 * present() is called.
 */
#include "ui/library/LibrarySyncStatusView.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppModel.h"
#include "cloud/SupabaseAuthClient.h"
#include "ui/components/Buttons.h"
#include "ui/components/PageComponents.h"
#include "ui/components/Shapes.h"
#include "ui/components/Theme.h"
#include "ui/library/LibraryConflictReviewView.h"
#include "ui/library/LibraryWidgets.h"

namespace tolvane::ui {

namespace {

// A small spinning arc in the accent while a sync pass runs: a bar would suggest a measured
// share of the work, which nobody knows. Under reduce motion the arc stands still.
class BusyIndicator final : public QWidget {
public:
    BusyIndicator() {
        setFixedSize(16, 16);
        setAccessibleDescription(QStringLiteral("Busy"));
        timer_.setInterval(33);
        // 12 degrees every 33 ms makes a full turn in 30 ticks, about one second. The remainder
        // keeps the angle below 360.
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 12) % 360;
            update();
        });
        // The reduce-motion setting is looked at again on each theme change, so the arc can stop
        // or start while it is on screen.
        QObject::connect(&Theme::instance(), &Theme::changed, this, [this] { follow(); });
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        follow();
    }
    // Stops the timer directly, so a hidden indicator causes no wake-ups; showEvent starts it
    // again through follow().
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        timer_.stop();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The pen is 2 wide and straddles the ring, so the inset keeps the stroke from being
        // clipped at the widget's edge.
        const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(Palette::hairline().current(), 2));
        painter.drawEllipse(ring);
        QPen arc(Palette::accent().current(), 2);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. At angle
        // 0 the arc starts at 90 degrees, the top; at 12 it starts at 78, so it turns clockwise.
        // The negative span draws 100 degrees clockwise from there.
        painter.drawArc(ring, (90 - angle_) * 16, -100 * 16);
    }

private:
    void follow() {
        if (isVisible() && !Theme::instance().reduceMotion())
            timer_.start();
        else
            timer_.stop();
    }
    QTimer timer_;
    int angle_ = 0;
};

ColorToken tintToken(LibrarySyncTint tint) {
    switch (tint) {
    case LibrarySyncTint::success:
        return Palette::success();
    case LibrarySyncTint::info:
        return Palette::info();
    case LibrarySyncTint::warning:
        return Palette::warning();
    case LibrarySyncTint::inkTertiary:
        return Palette::inkTertiary();
    }
    return Palette::inkTertiary();
}

// Lists the library fields that inputFrom() reads. A field added there needs a case here too, or
// the card will not refresh when it changes.
bool observedByCard(AppModel::Field field) {
    switch (field) {
    case AppModel::Field::librarySyncState:
    case AppModel::Field::librarySyncConflicts:
    case AppModel::Field::rejectedLibrarySyncCount:
    case AppModel::Field::rejectedLibrarySyncMessage:
    case AppModel::Field::librarySyncNotice:
        return true;
    default:
        return false;
    }
}

} // namespace

// The one place where the model is read for the card. The conflicts are reduced to whether there
// are any, since the review dialog gets the model itself.
LibrarySyncCardInput LibrarySyncStatusView::inputFrom(const AppModel& model) {
    LibrarySyncCardInput input;
    input.state = model.library().librarySyncState();
    input.hasConflicts = !model.library().librarySyncConflicts().empty();
    input.rejectedCount = model.library().rejectedLibrarySyncCount();
    input.rejectedMessage = model.library().rejectedLibrarySyncMessage();
    input.notice = model.library().librarySyncNotice();
    input.accountServiceConfigured = model.auth().isConfigured();
    return input;
}

LibrarySyncStatusView::LibrarySyncStatusView(AppModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
    setAccessibleName(QStringLiteral("Library sync"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);

    symbol_ = new SymbolView(QString(), 15, Palette::success());
    // The view sizes itself to its 15-pixel symbol; the larger fixed size makes room for the disc
    // around it.
    symbol_->setFixedSize(28, 28);
    symbol_->setCircle(ColorToken(Palette::fill()));
    row->addWidget(symbol_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new TokenLabel(QString(), Fonts::system(11, QFont::DemiBold), Palette::ink());
    texts->addWidget(title_);
    detail_ = new ClampedLabel(Fonts::system(10), Palette::inkTertiary(), 2);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    row->addSpacing(12);

    // Creates a button, appends it to the row and records it under its control. The order of these
    // calls is therefore the order on screen, and it has to follow the enum by hand. The layout
    // makes the card the button's parent, so the map holds pointers it does not own.
    auto addButton = [&](LibrarySyncControl control, ButtonKind kind, auto action) {
        auto* button = new StyledButton(kind, LibrarySyncCardModel::controlTitle(control));
        connect(button, &QPushButton::clicked, this, action);
        row->addWidget(button, 0, Qt::AlignVCenter);
        controls_[control] = button;
    };
    addButton(LibrarySyncControl::reviewVersions, ButtonKind::quiet, [this] { openConflictReview(); });
    addButton(LibrarySyncControl::keepLocal, ButtonKind::quiet, [this] {
        // model_ becomes null when the model is destroyed, and a click after that does nothing.
        if (model_)
            model_->library().keepRejectedLibraryChangesLocal();
    });
    addButton(LibrarySyncControl::tryAgain, ButtonKind::signal, [this] {
        if (model_)
            model_->library().retryRejectedLibraryChanges();
    });
    addButton(LibrarySyncControl::dismissNotice, ButtonKind::quiet, [this] {
        if (model_)
            model_->library().dismissLibrarySyncNotice();
    });
    addButton(LibrarySyncControl::account, ButtonKind::quiet, [this] {
        if (model_)
            model_->setSelectedDestination(DashboardDestination::settings);
    });
    // Not a button, so it is placed and recorded by hand, between account and unlink as in the
    // enum.
    auto* progress = new BusyIndicator;
    progress->setAccessibleName(LibrarySyncCardModel::controlTitle(LibrarySyncControl::progress));
    row->addWidget(progress, 0, Qt::AlignVCenter);
    controls_[LibrarySyncControl::progress] = progress;
    addButton(LibrarySyncControl::unlink, ButtonKind::quiet, [this] { openUnlinkAlert(); });
    addButton(LibrarySyncControl::syncNow, ButtonKind::quiet, [this] {
        if (model_)
            model_->library().syncLibrary();
    });

    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (observedByCard(field))
            refresh();
    });
    // Works from the stored card and not from the model, so a card handed to present() survives a
    // change of theme.
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        symbol_->setSymbol(card_.symbol, tintToken(card_.tint));
        update();
    });
    // Has to come last: present() writes to the symbol, both labels and every recorded control.
    refresh();
}

// Asks the card and not the widget's visibility, so the answer is right even while the window is
// not on screen.
QWidget* LibrarySyncStatusView::control(LibrarySyncControl control) const {
    if (!card_.shows(control))
        return nullptr;
    const auto found = controls_.find(control);
    return found == controls_.end() ? nullptr : found->second;
}

// Once the model is gone the last card simply stays.
void LibrarySyncStatusView::refresh() {
    if (!model_)
        return;
    present(LibrarySyncCardModel::make(inputFrom(*model_)));
}

void LibrarySyncStatusView::present(const LibrarySyncCardModel& card) {
    card_ = card;
    symbol_->setSymbol(card_.symbol, tintToken(card_.tint));
    title_->setText(card_.title);
    detail_->setText(card_.detailText);
    // Every recorded widget is set each time, so controls of the previous card disappear without
    // separate bookkeeping.
    for (const auto& [control, widget] : controls_)
        widget->setVisible(card_.shows(control));
    setAccessibleDescription(card_.title + QStringLiteral(". ") + card_.detailText);
}

// One review at a time. Closing deletes the dialog, which clears review_ and lets the next click
// open a new one.
void LibrarySyncStatusView::openConflictReview() {
    if (!model_ || review_)
        return;
    review_ = new LibraryConflictReviewView(*model_, window());
    review_->setAttribute(Qt::WA_DeleteOnClose);
    review_->open();
}

void LibrarySyncStatusView::openUnlinkAlert() {
    if (!model_ || alert_)
        return;
    // The same sentence serves as window title and as main text. The parent is the window, so the
    // alert can outlive this card.
    alert_ = new QMessageBox(QMessageBox::Warning, unlinkAlertTitle(), unlinkAlertTitle(), QMessageBox::NoButton,
                             window());
    alert_->setTextFormat(Qt::PlainText);
    alert_->setInformativeText(unlinkAlertMessage());
    alert_->setWindowModality(Qt::WindowModal);
    QPushButton* cancel = alert_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = alert_->addButton(QStringLiteral("Remove and relink"), QMessageBox::DestructiveRole);
    // Cancel answers both Enter and Escape, so the library is removed only by a deliberate choice
    // of the other button.
    alert_->setDefaultButton(cancel);
    alert_->setEscapeButton(cancel);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // The handler holds its own guarded pointer, because open() returns at once and the model may
    // be gone by the time the user answers.
    QPointer<AppModel> target = model_;
    connect(remove, &QPushButton::clicked, this, [target] {
        if (target)
            target->library().removePreviousAccountLibrary();
    });
    alert_->open();
}

void LibrarySyncStatusView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.fillPath(continuousRoundedRect(bounds, 11), Palette::surface().current());
    // Half a pixel of inset puts the 1-pixel line inside the widget instead of across its edge.
    painter.setPen(QPen(Palette::hairline().current(), 1));
    painter.drawPath(continuousRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 11));
}

} // namespace tolvane::ui
