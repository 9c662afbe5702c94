#include "desktop/registration.hpp"

#include "desktop/association.hpp"
#include "desktop/context_menu.hpp"

namespace norva::desktop {

Result<void> SystemRegistration::register_file_association(bool enabled)
{
    // The first run's registration: a default the user gave another program stays theirs.
    return desktop::register_file_association(m_platform, enabled, TheirDefault::Keep);
}

Result<void> SystemRegistration::register_context_menu(bool enabled)
{
    return desktop::register_context_menu(m_platform, enabled);
}

}  // namespace norva::desktop
