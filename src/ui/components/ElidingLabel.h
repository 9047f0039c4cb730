#pragma once

#include <QLabel>
#include <QLineEdit>

namespace tolvane::ui {

// A one-line plain-text label that ends its text with "…" where the width runs out, in place of
// cutting a letter in half. The full text stays its accessible name and tooltip.
class ElidingLabel final : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();
    QString fullText_;
};

// A one-line field that, while it is not being edited, ends a text too long for it with "…"
// instead of showing it cut at the edge; focused, it edits as any field does.
class ElidingLineEdit final : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tolvane::ui
