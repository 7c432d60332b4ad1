#pragma once
// Process ids: our own, and whether another process is still there.
namespace vyr {

int CurrentProcessId();
// True while a process with this id exists (ours included), also when we may
// not signal it; false for an id no process has.
bool ProcessIsRunning(int Pid);

} // namespace vyr
