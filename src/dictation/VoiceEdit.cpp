#include "dictation/DictationController.h"

#include "model/WendralError.h"

namespace tolvane {

QCoro::Task<void> DictationController::voiceEdit(std::string, SelectedTextSnapshot, std::vector<DictionaryRule>,
                                                 std::shared_ptr<ActiveSession>, std::stop_token) {
    throw WendralError::providerUnavailable("Edit selection");
    co_return;
}

QCoro::Task<void> DictationController::undoLastSelectionEdit() {
    co_return;
}

} // namespace tolvane
