// The composition root of the process: makes every service once (framework, platform
// stand-ins, desktop integration, export host, dispatcher), hands each what it needs and runs
// the application with them.
#pragma once

namespace norva {

// The process: builds the application from its configuration and runs its event loop.
// Returns the exit code (0, or 101 for a fatal start-up failure).
int run(int argc, char** argv);

}  // namespace norva
