// Filling live values into pages: the one-scan fill must give what its
// definition gives, passes of ReplaceMonitorTag each followed by a rejoin of
// the lines (a placeholder that cannot be filled is passed over), for any
// page and any catalogue (names may hold placeholders).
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

// Each pass starts at the first opening at or after the last placeholder
// that could not be filled: it replaces the placeholder there, or moves on
// past that opening's first character when it cannot be filled.
std::string FillByPasses(const std::string& Text, const TMonitorList& Catalogue, int MaxReplacements) {
    std::string text = JoinLines(SplitLines(Text));
    std::size_t from = 0;
    for (int i = 0; i < MaxReplacements;) {
        const std::size_t start = text.find("#[Monitor", from);
        if (start == std::string::npos || text.find("]#", start) == std::string::npos)
            break;
        const std::optional<std::string> replaced = ReplaceMonitorTag(text.substr(start), Catalogue);
        if (!replaced) {
            from = start + 1;
            continue;
        }
        text = JoinLines(SplitLines(text.substr(0, start) + *replaced));
        ++i;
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
