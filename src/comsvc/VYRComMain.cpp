#include "comsvc/VYRComMain.h"

namespace vyr {

TVYRMonCom::TVYRMonCom() : TWorkerServiceHost("VYRMonCom", "VYR-Mon-Com") {}

} // namespace vyr
