#include "shell/registration.hpp"

#include "shell/association.hpp"
#include "shell/context_menu.hpp"

namespace norva::shell {

Result<void> SystemRegistration::register_file_association(bool enabled)
{
    // The first run's registration: a default the user gave another program stays theirs.
    return shell::register_file_association(m_platform, enabled, TheirDefault::Keep);
}

Result<void> SystemRegistration::register_context_menu(bool enabled)
{
    return shell::register_context_menu(m_platform, enabled);
}

}  // namespace norva::shell
