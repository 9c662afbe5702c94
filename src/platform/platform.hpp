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
    // Automated runs that check the desktop registration of the copy they run (which lies in
    // the project's build output) count it as an installed copy.
    bool build_output_counts_as_installed = false;
};

}  // namespace norva::platform
