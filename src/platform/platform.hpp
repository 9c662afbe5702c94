// The platform facilities a command may use, handed over as one bundle.
#pragma once

#include "platform/registry.hpp"
#include "platform/services.hpp"

namespace norva::platform {

struct Platform {
    Registry& registry;
    ShellNotifier& shell;
    ProcessInfo& process;
    Environment& env;
    Elevation& elevation;
    ChildProcesses& children;
    Clock& clock;
    MachineIdentity& machine;
};

}  // namespace norva::platform
