// How many bands the equaliser has: the context's gain arrays, the records' band arrays, the
// design's band table and the cascade's capacity are all this long.
#pragma once

inline constexpr int kEqBands = 10;
