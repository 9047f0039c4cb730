/*
 * Computes what one cleanup costs from prices per million tokens, settling the unpriced and the
 * free cases before it needs any token counts.
 */
#include "model/ModelDescriptors.h"

namespace tolvane {

std::optional<Decimal> CleanupModelDescriptor::estimatedCost(std::optional<int> inputTokens,
                                                             std::optional<int> outputTokens) const {
    if (!inputPricePerMillionTokensUSD || !outputPricePerMillionTokensUSD)
        return std::nullopt;
    const Decimal& inputPrice = *inputPricePerMillionTokensUSD;
    const Decimal& outputPrice = *outputPricePerMillionTokensUSD;
    if (inputPrice <= Decimal(0) && outputPrice <= Decimal(0))
        return Decimal(0);
    if (!inputTokens || !outputTokens)
        return std::nullopt;
    const Decimal million(1'000'000);
    // At prices 2 and 8, 1500 input and 500 output tokens cost 0.003 + 0.004 = 0.007.
    return Decimal(*inputTokens) * inputPrice / million + Decimal(*outputTokens) * outputPrice / million;
}

} // namespace tolvane
