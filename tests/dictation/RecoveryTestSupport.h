#pragma once

#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "base/async/Cancellation.h"
#include "base/async/Resolution.h"
#include "model/ModelCatalog.h"
#include "model/SpeechProvider.h"
#include "model/WendralError.h"
#include "storage/LocalStore.h"
#include "storage/StoreCore.h"
#include "storage/WriteTransaction.h"
#include "support/FakeSecretStore.h"
#include "support/SoundFixtures.h"

namespace tolvane::testing {

// A LocalStore on a SQLite file in a temporary folder, its keys in a fake secret store whose
// answers a test can script, and a wall clock the test moves.
struct RecoveryStore {
    QTemporaryDir dir;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<ManualWallClock> wallClock =
        std::make_shared<ManualWallClock>(dateFromSecondsSince1970(1'750'000'000.0));
    std::shared_ptr<LocalStore> store = [this] {
        LocalStore::Options options;
        options.dataFolder = std::filesystem::path(dir.path().toStdString());
        options.secretStore = secrets;
        options.keyService = "recovery-tests";
        options.clock = wallClock;
        return std::shared_ptr<LocalStore>(LocalStore::open(options));
    }();

    Date now() const { return wallClock->now(); }

    // Raw SQL on the store's own connection, for triggers that make a write fail for real.
    void execute(const std::string& sql) {
        storeCore(*store).write([&](WriteTransaction& transaction) { transaction.execute(sql); });
    }
    // Every write that touches `table` in the `operation` way ends in RAISE(ABORT).
    void refuse(const std::string& table, const std::string& operation) {
        execute("CREATE TRIGGER refuse_" + table + "_" + operation + " BEFORE " + operation + " ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    }
    void allow(const std::string& table, const std::string& operation) {
        execute("DROP TRIGGER refuse_" + table + "_" + operation);
    }

    std::optional<DictationResult> row(const Uuid& id) { return store->history().dictation(id); }
    std::vector<RecoveryAudioItem> items() { return store->history().recoveryAudioItems(); }
};

// `seconds` of 16 kHz audio in 800-sample frames, as capture delivers it: a voice over a quiet
// room, or the room alone when nothing is `spoken`.
inline CapturedAudioSession recordingOfSamples(const sound::Samples& samples, Date startedAt) {
    CapturedAudioSession session;
    session.id = Uuid::random();
    session.startedAt = startedAt;
    session.endedAt = startedAt;
    const QByteArray pcm = sound::pcmBytes(samples);
    const int count = static_cast<int>(samples.size());
    for (int done = 0; done < count; done += 800) {
        CapturedAudioFrame frame;
        const int length = std::min(800, count - done);
        frame.sampleCount = length;
        frame.pcm16LittleEndian = pcm.mid(qsizetype{done} * 2, qsizetype{length} * 2);
        session.frames.push_back(frame);
    }
    return session;
}

inline CapturedAudioSession recordingOf(double seconds, Date startedAt, bool spoken = true) {
    sound::Samples room = sound::noise(seconds, 0.003);
    if (spoken)
        room = sound::mixed(std::move(room), sound::syllables(std::max(0.0, seconds - 0.5), 0.2), 0.5);
    room.resize(static_cast<std::size_t>(seconds * 16000), 0.0);
    return recordingOfSamples(room, startedAt);
}

// A speech engine whose answers the test scripts: availability, a transcript or an error
// at finish, a finish that hangs until the engine is cancelled, and a reported cost.
class RecoveryEngine final : public SpeechProvider {
public:
    explicit RecoveryEngine(const std::string& modelID) : model_(*catalog::speechModel(modelID)) {}

    ProviderAvailability availabilityAnswer = ProviderAvailability::available();
    std::string transcript = "hello world";
    std::optional<WendralError> finishError;
    bool hangInFinish = false;
    std::optional<Decimal> reportedCost;
    std::function<void()> onFinish; // runs when finish is reached, before it answers

    int framesSent = 0;
    bool started = false, cancelled = false, closed = false;

    const SpeechModelDescriptor& model() const override { return model_; }
    QCoro::Task<std::shared_ptr<AsyncStream<SpeechPartial>>> partialResults() override {
        auto stream = AsyncStream<SpeechPartial>::make();
        co_return stream;
    }
    QCoro::Task<ProviderAvailability> availability() override {
        auto answer = availabilityAnswer;
        co_return answer;
    }
    QCoro::Task<void> start(DictationRequest request, std::vector<std::string> hints) override {
        started = true;
        lastRequest = std::move(request);
        lastHints = std::move(hints);
        co_return;
    }
    QCoro::Task<void> send(CapturedAudioFrame) override {
        ++framesSent;
        co_return;
    }
    QCoro::Task<std::string> finish() override {
        if (onFinish)
            onFinish();
        if (hangInFinish) {
            auto gate = hang;
            co_await gate.value();
        }
        if (finishError)
            throw *finishError;
        std::string text = transcript;
        co_return text;
    }
    QCoro::Task<void> cancel() override {
        cancelled = true;
        hang.reject(std::make_exception_ptr(WendralError::canceled()));
        co_return;
    }
    QCoro::Task<void> close() override {
        closed = true;
        co_return;
    }
    QCoro::Task<std::optional<Decimal>> reportedCostUSD() override {
        auto cost = reportedCost;
        co_return cost;
    }

    std::optional<DictationRequest> lastRequest;
    std::vector<std::string> lastHints;

private:
    SpeechModelDescriptor model_;
    Resolution<void> hang;
};

} // namespace tolvane::testing
