/*
 * Names the data service and stops its worker on destroy.
 */
#include "datasvc/VYRMonDataMain.h"

namespace vyr {

TVYRMonData::TVYRMonData() : TWorkerServiceHost("VYRMonData", "VYR-Mon-Data") {}

void TVYRMonData::ServiceDestroy() {
    StopWebserver();
}

} // namespace vyr
