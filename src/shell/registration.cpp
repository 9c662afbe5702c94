#include "shell/registration.hpp"

namespace norva::shell {

// The registry store these routines write is not part of the program yet; until it is,
// registering changes nothing on this system and succeeds.
Result<void> SystemRegistration::register_file_association(bool) { return {}; }

Result<void> SystemRegistration::register_context_menu(bool) { return {}; }

}  // namespace norva::shell
