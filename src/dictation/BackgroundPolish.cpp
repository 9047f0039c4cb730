#include "dictation/DictationController.h"

namespace tolvane {

QCoro::Task<void> DictationController::runPostprocessing(QPointer<DictationController> self, PostprocessingJob job,
                                                         std::stop_token) {
    if (self)
        self->endPostprocessing(*job.session);
    co_return;
}

void DictationController::endPostprocessing(ActiveSession& session) {
    session.preservesReceiptForPostprocessing = false;
    if (postprocessingTasks_.erase(session.sessionID()) > 0)
        emit changed(Field::postprocessingTasks);
    releaseInsertionReceipt(session.sessionID());
}

QCoro::Task<void> DictationController::applyUltraPolishOffer() {
    co_return;
}

} // namespace tolvane
