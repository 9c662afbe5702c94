// One JSON type for the whole native half. Ordered, because several replies are records
// whose member order the page (and the tests) see.
#pragma once

#include <nlohmann/json.hpp>

namespace norva {
using Json = nlohmann::ordered_json;
}
