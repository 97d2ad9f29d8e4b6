// The dynamics' records, owned: made by their family's init, released by its deinit.
#pragma once

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "support/owned.h"

namespace support {

using OwnedLimiter = Owned<limiter_t, limiter_deinit>;
using OwnedRmsLimiter = Owned<rms_limiter_t, rms_limiter_deinit>;

inline constexpr auto make_limiter = make_owned<limiter_t, limiter_init, limiter_deinit>;
inline constexpr auto make_rms_limiter =
    make_owned<rms_limiter_t, rms_limiter_init, rms_limiter_deinit>;

}  // namespace support
