#pragma once

// The network drives as both hosts start them: the mount commands (stored
// argv templates), the drives read from the settings and mounted by their
// own worker; each host keeps its own record of what it mounted.

#include <QString>

#include <functional>

class TJvCustomAppStorage;

// recordFile: this host's record of its mounts, so that a host never
// unmounts what the other one mounted.
void HostStartNetworkDrives(TJvCustomAppStorage& settings, const QString& recordFile,
                            const std::function<void(const QString&)>& log);
