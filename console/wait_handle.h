// Something else a wait can wake for besides a key: a descriptor on POSIX, a handle on Windows.
// Its own header, so that what hands one to a wait (the follower, the export's service) needs
// no backend.
#pragma once

#include <cstdint>

using wait_handle = intptr_t;
inline constexpr wait_handle no_handle = -1;
