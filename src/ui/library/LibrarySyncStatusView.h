#pragma once

#include <map>

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "ui/library/LibraryConflictReviewView.h"
#include "ui/library/LibrarySyncCardModel.h"


namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class ClampedLabel;
class StyledButton;
class SymbolView;
class TokenLabel;

// The one-row card under a library page's header: where library sync stands and the actions
// that fit it. It reads the model afresh at every change and keeps only its two presentations.
class LibrarySyncStatusView final : public QWidget {
    Q_OBJECT

public:
    explicit LibrarySyncStatusView(AppModel& model, QWidget* parent = nullptr);

    const LibrarySyncCardModel& card() const { return card_; }
    // The control's widget when the card shows it, else null.
    QWidget* control(LibrarySyncControl control) const;
    const ClampedLabel* detailLabel() const { return detail_; }

    // The open presentations, null while closed.
    LibraryConflictReviewView* conflictReview() const { return review_; }
    QMessageBox* unlinkAlert() const { return alert_; }

    static LibrarySyncCardInput inputFrom(const AppModel& model);
    // Shows `card` until the model next changes: for pictures of moments a model over fakes
    // does not reach at will.
    void present(const LibrarySyncCardModel& card);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void openConflictReview();
    void openUnlinkAlert();

    QPointer<AppModel> model_;
    LibrarySyncCardModel card_;
    SymbolView* symbol_;
    TokenLabel* title_;
    ClampedLabel* detail_;
    std::map<LibrarySyncControl, QWidget*> controls_;
    QPointer<LibraryConflictReviewView> review_;
    QPointer<QMessageBox> alert_;
};

} // namespace tolvane::ui
