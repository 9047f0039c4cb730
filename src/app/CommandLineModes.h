#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/SecretStore.h"
#include "polish/PolishBench.h"

namespace tolvane {

// The executable doubles as the developers' tool for measuring the polish engine. The parser
// is pure; the runners write to the streams they are given and answer the exit code, so the
// caller alone ends the process.
namespace CommandLineModes {

struct Mode {
    enum class Kind { none, polishReplay, polishBench, voiceAB };

    Kind kind = Kind::none;
    // polishReplay: the argument after the flag, whatever it is; none when the flag is last.
    std::optional<std::string> reportPath;
    // The bench modes: the run count, 1 when none was given; may be negative.
    std::int64_t runCount = 1;

    bool operator==(const Mode&) const = default;
};

inline constexpr std::string_view defaultBenchModel = "cloud.fast-primary";

// `arguments` are all of the process's, its own path first. --polish-replay wins over both
// bench flags and --voice-ab over --polish-bench.
Mode parse(const std::vector<std::string>& arguments);
// An optional sign and one or more decimal digits within 64 bits; none for anything else.
std::optional<std::int64_t> parseRunCount(std::string_view text);
// POLISH_BENCH_MODEL when set, even empty; otherwise the default model.
std::string benchModelID();

// Replays a saved bench report; 0, or 2 with the reason on `err`.
int runReplay(const std::optional<std::string>& reportPath, std::ostream& out, std::ostream& err);
// Runs a bench mode once a signed-in session is stored; 0, or 2 with the reason on `err`.
// The session is read from `secrets` under the sign-in's own service and account.
QCoro::Task<int> runBench(Mode mode, std::shared_ptr<SecretStore> secrets,
                          PolishBench::Environment environment, std::string modelID, std::ostream& out,
                          std::ostream& err);

} // namespace CommandLineModes

} // namespace tolvane
