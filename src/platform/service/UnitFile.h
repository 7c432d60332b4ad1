#pragma once
// The systemd unit of a service: its text, and writing or removing it.
#include "platform/service/ServiceApp.h"

#include <string>

namespace vyr {

// The system user the installed units run as ("vyrmon").
std::string ServiceUserName();
// True when an install writes to the system (no $VYRMON_UNIT_DIR): the
// service user is created and systemd reloaded.
bool IsSystemInstall();

// Directory of unit files: $VYRMON_UNIT_DIR, else /etc/systemd/system.
std::string UnitDirectory();

// Text of the unit file for the service (after ServiceCreate).
std::string BuildUnitFile(const TService& service, const std::string& executablePath);

// Text of a template unit (<name>@.service) for instances in
// /var/lib/vyrmon/<instance>, run from executablePath: what a package
// installs once for every boiler of the machine.
std::string BuildTemplateUnitFile(const TService& service, const std::string& executablePath);

// Writes or removes <unit dir>/<name>.service. Return 0 on success.
int InstallService(TService& service, bool silent);
int UninstallService(TService& service, bool silent);

} // namespace vyr
