#pragma once
#include <string>

#include "error.hpp"

namespace marrowfen {

// A random version-4 UUID from the system's secure random source, in canonical
// lower-case text form (36 characters).
Expected<std::string> newUuid();

}  // namespace marrowfen
