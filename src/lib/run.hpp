#pragma once

namespace norva {

// The process: builds the application from its configuration and runs its event loop.
// Returns the exit code (0, or 101 for a fatal start-up failure).
int run(int argc, char** argv);

}  // namespace norva
