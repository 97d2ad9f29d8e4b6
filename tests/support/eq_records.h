// The equaliser's records, owned: created by their family's init, released by its deinit.
#pragma once

#include <memory>

#include "eq/eq_wrapper.h"
#include "eq/stereo_eq.h"
#include "support/owned.h"

namespace support {

using OwnedStereoEq = std::unique_ptr<stereo_eq_t, ReleasedBy<stereo_eq_deinit>>;
using OwnedEqWrapper = std::unique_ptr<eq_wrapper_t, ReleasedBy<eq_wrapper_deinit>>;

inline OwnedStereoEq make_stereo_eq(int sample_rate) {
    return OwnedStereoEq(static_cast<stereo_eq_t *>(stereo_eq_init(sample_rate)));
}

inline OwnedEqWrapper make_eq_wrapper(int sample_rate) {
    return OwnedEqWrapper(static_cast<eq_wrapper_t *>(eq_wrapper_init(sample_rate)));
}

}  // namespace support
