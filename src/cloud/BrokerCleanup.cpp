// The cloud cleanup request: what a polish, voice edit or repair sends to the broker.
#include "cloud/BrokerClient.h"

#include "base/Text.h"
#include "cloud/ReplyDecoding.h"

namespace tolvane {

namespace {

// The keys of a cleanup reply. Only members listed in the description below are visible to code
// that walks it, so a new field has to be added in both places.
struct CleanupResponseBody {
    std::string text;
    std::string provider;
    std::string modelID;
    std::optional<int> inputTokens;
    std::optional<int> outputTokens;
    std::optional<int> edgeMs;
    std::optional<int> upstreamMs;
    std::optional<std::string> resolvedSlot;
    std::optional<std::string> resolvedModel;
};
BOOST_DESCRIBE_STRUCT(CleanupResponseBody, (),
                      (text, provider, modelID, inputTokens, outputTokens, edgeMs, upstreamMs, resolvedSlot,
                       resolvedModel))

std::string cut(const std::string& value, std::size_t characters) {
    // Counts user-perceived characters, not bytes, so a limit of 80 can still be several hundred
    // bytes of UTF-8.
    return text::truncatedToGraphemeCount(value, characters);
}

// Cuts each free text separately, so a long writing sample cannot use up the room of the
// instructions. Together the seven texts hold at most 3,860 characters; the mode and the five
// style values go through unchanged.
json::Value capsule(const WritingProfile& profile) {
    json::Value object = json::Value::object();
    object["name"] = cut(profile.name, 80);
    object["purpose"] = cut(profile.purpose, 160);
    object["mode"] = rawString(profile.mode);
    object["instructions"] = cut(profile.instructions, 500);
    object["writingSample"] = cut(profile.writingSample, 1600);
    object["projectContext"] = cut(profile.projectContext, 1200);
    object["preferredLanguage"] = cut(profile.preferredLanguage, 160);
    object["avoidedLanguage"] = cut(profile.avoidedLanguage, 160);
    object["formality"] = profile.formality;
    object["warmth"] = profile.warmth;
    object["concision"] = profile.concision;
    object["vividness"] = profile.vividness;
    object["rhythm"] = profile.rhythm;
    return object;
}

} // namespace

// Depends on its arguments alone and sends nothing, so the same request always gives the same
// body.
json::Value BrokerClient::cleanupBody(const CleanupRequest& request, const std::string& modelID,
                                      const std::optional<CleanupCraftChoice>& craft) {
    const auto& options = json::brokerRequestOptions;
    json::Value body = json::Value::object();
    body["modelID"] = modelID;
    body["transcript"] = request.transcript;
    // Medium goes out as "high" and every other level under its own name. The temperature further
    // down reads request.level itself, not this mapped value.
    body["level"] = rawString(request.level == CleanupLevel::medium ? CleanupLevel::high : request.level);
    body["style"] = rawString(request.style);
    body["context"] = json::encode(request.context, options);
    body["dictionaryRules"] = json::encode(request.dictionaryRules, options);
    // Without a profile the key is left out altogether, not sent as null.
    if (request.writingProfile)
        body["writingProfile"] = capsule(*request.writingProfile);
    if (craft)
        body["craftPlaybook"] = rawString(craft->playbook);
    // Unlike craftPlaybook, this key is always present: with no craft choice it is an empty array.
    body["craftRuleIDs"] = craft ? json::encode(craft->ruleIDs) : json::Value::array();
    const auto& operation = request.operation;
    // The switch has no default, so a new kind of operation needs its own case here; otherwise the
    // body would carry no promptPolicyVersion.
    switch (operation.kind()) {
    case CleanupOperation::Case::polish:
        body["promptPolicyVersion"] = "2026-08-03.substantive-ultra-v6";
        break;
    case CleanupOperation::Case::voiceEdit:
        body["promptPolicyVersion"] = "2026-07-31.selection-edit-v1";
        break;
    case CleanupOperation::Case::repair:
        body["promptPolicyVersion"] = "2026-07-31.repair-v1";
        break;
    }
    // Medium, high and ultra give 0.3; any other level gives 0.0.
    const bool warm = request.level == CleanupLevel::medium || request.level == CleanupLevel::high ||
                      request.level == CleanupLevel::ultra;
    body["temperature"] = warm ? 0.3 : 0.0;
    body["operation"] = rawString(operation.kind());
    // The command pointer is tested rather than the kind, so the two voice keys appear only when
    // there is a command to read them from.
    if (const auto* edit = operation.voiceEditCommand()) {
        body["voiceInstruction"] = cut(edit->instruction, 1000);
        body["voiceIntent"] = rawString(edit->intent);
    }
    if (const auto* repair = operation.repairCommand()) {
        // The rejected text may be much longer than the reason for its rejection, hence 8,000
        // characters against 300.
        body["repairCandidate"] = cut(repair->rejectedCandidate, 8000);
        body["repairFailure"] = cut(repair->failedLock, 300);
    }
    return body;
}

// The parameters are taken by value because a coroutine outlives the call that started it;
// references could dangle once it suspends.
QCoro::Task<CleanupResult> BrokerClient::requestCleanup(CleanupRequest request, std::string modelID,
                                                        std::optional<CleanupCraftChoice> craft,
                                                        std::stop_token stop) {
    json::Value body = cleanupBody(request, modelID, craft);
    // Names no account, so the request goes out under whichever session is current, with a
    // 12-second timeout and the ordinary 8 MiB reply limit.
    const QByteArray reply = co_await sendRaw(exchange("cleanup", "POST", std::move(body), 12), stop);
    const auto response = decodeReply<CleanupResponseBody>(reply, json::brokerReplyOptions);
    CleanupResult result;
    result.text = response.text;
    result.provider = response.provider;
    result.modelID = response.modelID;
    result.inputTokens = response.inputTokens;
    result.outputTokens = response.outputTokens;
    result.serverEdgeMilliseconds = response.edgeMs;
    result.serverUpstreamMilliseconds = response.upstreamMs;
    result.resolvedSlot = response.resolvedSlot;
    result.resolvedModel = response.resolvedModel;
    co_return result;
}

} // namespace tolvane
