// Owning pointers to the library's records: one deleter for every family, which releases a
// record through the family's own function (limiter_deinit, stereo_eq_deinit, ...).
#pragma once

namespace support {

template <auto Release>
struct ReleasedBy {
    template <typename Record>
    void operator()(Record *record) const {
        Release(record);
    }
};

}  // namespace support
