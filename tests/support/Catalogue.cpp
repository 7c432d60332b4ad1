/*
 * Builds one monitor from plain values and hands its ownership to the list; the returned pointer
 * is whatever the list's Add gives back.
 */
#include "support/Catalogue.h"

#include <memory>

namespace vyr::test {

TMonitor* AddMonitor(TMonitorList& list, int index, const std::string& name, TEinheit einheit, double faktor,
                     double wert, bool abonement) {
    auto monitor = std::make_unique<TMonitor>();
    monitor->SetMIndex(index);
    monitor->SetName(name);
    monitor->SetEinheit(einheit);
    monitor->SetFaktor(faktor);
    monitor->SetWert(wert);
    monitor->SetAbonement(abonement);
    return list.Add(std::move(monitor));
}

} // namespace vyr::test
