#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/studio/PolishLadderRun.h"

class QLabel;

namespace tolvane::ui {

class StyledButton;
class TokenLabel;

// The developers' panel that measures the cloud polish ladder live and says where the report
// went. Its state (running, the last line, the report's path) lives as long as the panel; a
// run it started finishes without it.
class PolishLadderMeasurementView final : public QWidget {
    Q_OBJECT

public:
    // `options` carries the broker, the levels in order, the clock and where the report goes.
    explicit PolishLadderMeasurementView(PolishLadderRun::Options options, QWidget* parent = nullptr);

    bool isRunning() const { return isRunning_; }
    const QString& status() const { return status_; }
    const std::optional<QString>& destination() const { return destination_; }

    StyledButton* runButton() const { return button_; }
    QLabel* statusLabel() const;
    QLabel* destinationLabel() const;
    // The run under way, if any.
    PolishLadderRun* currentRun() const { return run_; }

    // What the button does.
    void startMeasurement();

private:
    void present(bool running, const QString& status, std::optional<QString> destination);

    PolishLadderRun::Options options_;
    bool isRunning_ = false;
    QString status_;
    std::optional<QString> destination_;
    QPointer<PolishLadderRun> run_;

    StyledButton* button_;
    TokenLabel* statusLabel_;
    QLabel* destinationLabel_;
};

} // namespace tolvane::ui
