#pragma once

#include <QWidget>

class QVariantAnimation;

namespace tolvane::ui {

class TokenLabel;

// A small mock e-mail compose window (a header bar, "To" and "Subject" lines) around any
// content, so practice dictation goes into something that looks like a real message. The
// border lights up while the practice field is live.
class PracticeComposeSurface final : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of `content` and of `trailing` (either may be null).
    PracticeComposeSurface(const QString& recipient, const QString& subject, bool isLive, QWidget* content,
                           QWidget* trailing = nullptr, QWidget* parent = nullptr);

    void setLive(bool live);
    bool isLive() const { return live_; }
    void setRecipient(const QString& recipient);
    void setSubject(const QString& subject);

    // The border as drawn now: 0 is the idle hairline, 1 the live line; in between while it blends.
    double liveness() const { return liveness_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool live_;
    double liveness_;
    TokenLabel* recipient_;
    TokenLabel* subject_;
    QWidget* content_;
    QVariantAnimation* blend_;
    class Border;
    Border* border_;
};

} // namespace tolvane::ui
