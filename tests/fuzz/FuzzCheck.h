#pragma once
// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then keeps the input), and a catalogue drawn from the input.
#include "shared/uMonitorData.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string_view>

namespace vyr::fuzz {

// Aborts with `what` when `condition` does not hold; unlike assert() it is
// never compiled out.
void Check(bool condition, std::string_view what);

// A few monitors with indices, names, factors and units taken from the
// input, so that placeholders and curve lists meet monitors that exist.
// Indices stay small so that texts from the input can name them.
void FillCatalogue(FuzzedDataProvider& Data, TMonitorList& Catalogue);

} // namespace vyr::fuzz
