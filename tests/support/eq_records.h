// The equaliser's records, owned: made by their family's init, released by its deinit.
#pragma once

#include "eq/eq_wrapper.h"
#include "eq/stereo_eq.h"
#include "support/owned.h"

namespace support {

using OwnedStereoEq = Owned<stereo_eq_t, stereo_eq_deinit>;
using OwnedEqWrapper = Owned<eq_wrapper_t, eq_wrapper_deinit>;

inline constexpr auto make_stereo_eq = make_owned<stereo_eq_t, stereo_eq_init, stereo_eq_deinit>;
inline constexpr auto make_eq_wrapper =
    make_owned<eq_wrapper_t, eq_wrapper_init, eq_wrapper_deinit>;

}  // namespace support
