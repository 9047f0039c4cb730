#pragma once

#include <QScrollArea>

#include "ui/components/Palette.h"

class QLabel;

namespace tolvane::ui {

// A wrapped, selectable message that grows with its text up to `maxLines` lines and scrolls
// beyond them, so a long message (an error a service wrote) cannot push the controls around it
// out of the window. Every word stays reachable: by scrolling, selecting, and as the accessible
// description.
class CappedMessage final : public QScrollArea {
    Q_OBJECT

public:
    // An adaptive `ink` follows the appearance as it changes.
    CappedMessage(const QString& text, const QFont& font, ColorToken ink, int maxLines,
                  QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // Whether the text is longer than the lines shown, at the current width.
    bool scrollsText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int cap() const;

    QLabel* label_;
    int maxLines_;
};

} // namespace tolvane::ui
