#pragma once

#include <qcoro/qcorotask.h>

namespace tolvane {

// Asks the user, in the program's own window, whether speech may be recognised on this
// computer. Linux has no system-wide consent for that, so the program asks and remembers.
class ConsentPrompt {
public:
    virtual ~ConsentPrompt() = default;
    // True when the user agreed; false when they declined or closed the question.
    virtual QCoro::Task<bool> askSpeechRecognitionConsent() = 0;
};

} // namespace tolvane
