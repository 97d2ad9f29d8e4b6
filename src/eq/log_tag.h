// The tag of the equaliser's log lines (the wrapper's and the stereo equaliser's).
#pragma once

inline constexpr const char *kEqLogTag = "ORLO_TESK";
