// The system-call layer: each call wrapped once, returning its value or the
// errno.
#pragma once

#include <optional>

namespace kb {

// The processors this process may run on (its affinity mask), else the
// hardware's count; none when neither can be read.
std::optional<unsigned> available_processors();

}  // namespace kb
