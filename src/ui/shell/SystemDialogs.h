#pragma once

#include <memory>

#include "platform/ConsentPrompt.h"
#include "platform/SaveFileChooser.h"


namespace tolvane::ui {

class MessageDialog;

// Asks in a dialog whether speech may be recognized on this computer. The question does not
// block: the caller's coroutine waits for the answer while the program keeps running.
class DialogConsentPrompt final : public ConsentPrompt {
public:
    QCoro::Task<bool> askSpeechRecognitionConsent() override;

    // The question, not yet shown; its buttons are named "allow" and "decline" ("decline" is
    // the default and the Escape answer).
    static std::unique_ptr<MessageDialog> makeQuestion();
};

// The toolkit's save dialog (the desktop's own where the platform provides one), offering the
// suggested name and only files of the request's type.
class DialogSaveFileChooser final : public SaveFileChooser {
public:
    QCoro::Task<std::optional<std::filesystem::path>> chooseSavePath(Request request) override;
};

// Hands the program's own dialogs (speech-recognition consent, the save dialog) to the
// composition root, so the application model built after this call asks through them.
// Call on the main thread before the first AppModel::shared().
void useSystemDialogs();

} // namespace tolvane::ui
