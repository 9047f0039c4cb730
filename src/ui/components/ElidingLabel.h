#pragma once

#include <QLabel>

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

} // namespace tolvane::ui
