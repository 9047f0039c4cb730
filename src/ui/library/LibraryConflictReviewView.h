#pragma once

#include <map>

#include <QDialog>
#include <QPointer>

#include "base/Uuid.h"
#include "model/LibrarySync.h"

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tolvane {
class AppModel;
}

namespace tolvane::ui {

class StyledButton;

// The sheet in which open library-sync conflicts are settled one at a time. It shows the
// model's live conflict list; a choice goes to the model and leaves the sheet open, and the
// card of the item leaves once a pass reports it resolved.
class LibraryConflictReviewView final : public QDialog {
    Q_OBJECT

public:
    // Longest text a version panel lays out, in UTF-16 units; the rest is cut with "…".
    static constexpr std::size_t panelTextLimit = 12000;

    explicit LibraryConflictReviewView(AppModel& model, QWidget* parent = nullptr);

    StyledButton* doneButton() const { return done_; }
    // The card of a listed conflict, or null.
    QWidget* cardFor(const Uuid& conflictID) const;
    bool showsEmptyMessage() const;

    // What a version panel shows for a side's text.
    static QString panelText(const std::string& text);

private:
    void rebuild();

    QPointer<AppModel> model_;
    StyledButton* done_;
    QStackedWidget* body_;
    QWidget* list_;
    QVBoxLayout* listLayout_;
    std::map<Uuid, std::pair<LibrarySyncConflict, QWidget*>> cards_;
};

} // namespace tolvane::ui
