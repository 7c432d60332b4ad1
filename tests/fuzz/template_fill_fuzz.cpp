// Filling live values into pages: the one-scan fill must give what its
// definition gives, passes of ReplaceMonitorTag each followed by a rejoin of
// the lines, for any page and any catalogue (names may hold placeholders).
#include "FuzzCheck.h"

#include "datasvc/app/uVYRDataWebserver.h"
#include "datasvc/web/uPageTemplates.h"
#include "platform/core/Regional.h"
#include "shared/uMonitorData.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace vyr;
using vyr::fuzz::Check;

namespace {

std::string FillByPasses(const std::string& Text, const TMonitorList& Catalogue, int MaxReplacements) {
    std::string text = JoinLines(SplitLines(Text));
    for (int i = 0; i < MaxReplacements; ++i) {
        const std::optional<std::string> replaced = ReplaceMonitorTag(text, Catalogue);
        if (!replaced)
            break;
        text = JoinLines(SplitLines(*replaced));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Bytes, std::size_t Size) {
    FuzzedDataProvider data(Bytes, Size);
    TRegionalSettings regional;
    regional.DecimalSeparator = data.ConsumeBool() ? ',' : '.';
    const TScopedRegionalOverride scopedRegional(regional);
    TMonitorList catalogue;
    fuzz::FillCatalogue(data, catalogue);
    // Few passes keep the definition's cost (a copy of the page per pass) small.
    const int maxReplacements = data.ConsumeIntegralInRange(0, 40);
    const std::string page = data.ConsumeRemainingBytesAsString();

    const std::string filled = FillMonitorTags(page, catalogue, maxReplacements);
    Check(filled == FillByPasses(page, catalogue, maxReplacements), "the fill differs from its passes");
    return 0;
}
