// What the effect calls itself: its name in the descriptor and the library record, the version
// that the record, the creation log line and the status text carry, and the tag of its log lines.
#pragma once

inline constexpr const char *kEffectName = "TESK EQ";
inline constexpr const char *kEffectVersion = "Beta 20260624_0.9";
inline constexpr const char *kEffectLogTag = "_Q_tesk_eq_sfx";
