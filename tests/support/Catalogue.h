#pragma once
// Catalogues made in a test, one monitor at a time.
#include "shared/uMonitorData.h"

#include <string>

namespace vyr::test {

TMonitor* AddMonitor(TMonitorList& list, int index, const std::string& name, TEinheit einheit, double faktor,
                     double wert, bool abonement = false);

} // namespace vyr::test
