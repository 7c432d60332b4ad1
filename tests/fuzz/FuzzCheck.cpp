/*
 * Ends a run on a broken condition and fills a monitor list from the fuzz input, drawing field
 * after field, so the same bytes give the same list.
 */
#include "FuzzCheck.h"

#include "platform/core/CodePage.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vyr::fuzz {

void Check(bool condition, std::string_view what) {
    if (condition)
        return;
    // The view need not end in a null byte, so its length is passed as the precision, which printf
    // takes as an int.
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

void FillCatalogue(FuzzedDataProvider& Data, TMonitorList& Catalogue) {
    // Once the input is used up the provider returns the low end, so empty input adds no monitors.
    const int count = Data.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        auto monitor = std::make_unique<TMonitor>();
        monitor->SetMIndex(Data.ConsumeIntegralInRange(-2, 20));
        // Names are UTF-8 in memory, whatever the catalogue file held.
        monitor->SetName(DecodeTextFileBytes(Data.ConsumeRandomLengthString(24)));
        monitor->SetFaktor(Data.ConsumeFloatingPoint<double>());
        monitor->SetEinheit(static_cast<TEinheit>(Data.ConsumeIntegralInRange<int>(0, 9)));
        monitor->SetWert(Data.ConsumeFloatingPoint<double>());
        monitor->SetAbonement(Data.ConsumeBool());
        Catalogue.Add(std::move(monitor));
    }
}

} // namespace vyr::fuzz
