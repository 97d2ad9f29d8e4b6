// The dynamics' records, owned: created by their family's init, released by its deinit.
#pragma once

#include <memory>

#include "dynamics/limiter.h"
#include "dynamics/rms_limiter.h"
#include "support/owned.h"

namespace support {

using OwnedLimiter = std::unique_ptr<limiter_t, ReleasedBy<limiter_deinit>>;
using OwnedRmsLimiter = std::unique_ptr<rms_limiter_t, ReleasedBy<rms_limiter_deinit>>;

inline OwnedLimiter make_limiter(int sample_rate) {
    return OwnedLimiter(static_cast<limiter_t *>(limiter_init(sample_rate)));
}

inline OwnedRmsLimiter make_rms_limiter(int sample_rate) {
    return OwnedRmsLimiter(static_cast<rms_limiter_t *>(rms_limiter_init(sample_rate)));
}

}  // namespace support
