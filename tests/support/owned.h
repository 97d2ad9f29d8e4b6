// Owning pointers to the library's records: one deleter for every family, which releases a
// record through the family's own function (limiter_deinit, stereo_eq_deinit, ...), and one way
// to make an owned record through the family's init.
#pragma once

#include <memory>

namespace support {

template <auto Release>
struct ReleasedBy {
    template <typename Record>
    void operator()(Record *record) const {
        Release(record);
    }
};

template <typename Record, auto Release>
using Owned = std::unique_ptr<Record, ReleasedBy<Release>>;

// A record made by `Init` (which hands it out as void *) for `sample_rate`; null when it fails.
template <typename Record, auto Init, auto Release>
Owned<Record, Release> make_owned(int sample_rate) {
    return Owned<Record, Release>(static_cast<Record *>(Init(sample_rate)));
}

}  // namespace support
