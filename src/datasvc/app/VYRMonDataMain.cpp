#include "datasvc/app/VYRMonDataMain.h"

#include "platform/files/Ownership.h"
#include "platform/net/HttpServer.h"
#include "platform/service/UnitFile.h"

namespace vyr {

TVYRMonData::TVYRMonData() : TWorkerServiceHost("VYRMonData", "VYR-Mon-Data") {}

void TVYRMonData::ServiceCreate() {
    TWorkerServiceHost::ServiceCreate();
    if (const auto address = BindAddress()) {
        CheckListenAddress(*address, "-bind");
        FBindAddress = *address;
    }
}

TThread::TPtr<TVYRDataWebserver> TVYRMonData::CreateWorker() {
    return TThread::CreateSuspended<TVYRDataWebserver>(Folder(), TVYRDataWebserver::DefaultComSvrPort,
                                                       FBindAddress);
}

void TVYRMonData::ServiceDestroy() {
    StopWebserver();
}

TUnitNeeds TVYRMonData::UnitNeeds() const {
    TUnitNeeds needs;
    needs.WritableFolders = {"Log"};
    needs.MemoryMax = "1G";
    needs.TasksMax = 256;
    return needs;
}

void TVYRMonData::ServiceAfterInstall() {
    if (!IsSystemInstall())
        return;
    const std::string logFolder = Folder() + "Log";
    try {
        GiveFolderToUser(logFolder + "/Monitor", logFolder, ServiceUserName());
    } catch (const std::exception& e) {
        throw EVyrError("the service user " + ServiceUserName() + " cannot be given the folder " + logFolder +
                        " for the day files: " + e.what() + "; give it write access by hand (chown -R " +
                        ServiceUserName() + " " + logFolder + ")");
    }
}

} // namespace vyr
