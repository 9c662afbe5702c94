#include "core/setup.hpp"

namespace norva::core {

Result<void> setup(fw::gtk::GtkApp&, Context&)
{
    return {};
}

}  // namespace norva::core
