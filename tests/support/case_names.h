// Readable names for parameterised tests. gtest shows a parameter as PrintTo or operator<< prints
// it (a struct without either is shown as a dump of its bytes), and a case's name may hold only
// letters, digits and '_'. Every INSTANTIATE_TEST_SUITE_P passes PrintedName, so that a case is
// named the way its parameter prints.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include <system/audio.h>

namespace support {

// `text` as a case name: each run of other characters becomes one '_', none at either end.
std::string case_name(std::string_view text);

// Name generator: the parameter as it prints, as a case name.
struct PrintedName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param> &info) const {
        return case_name(testing::PrintToString(info.param));
    }
};

// A sample format as the effect's host names it: s16, q8_23, s32, float (and u8, s24_packed).
const char *format_name(audio_format_t format);

// A sample format as a test parameter, printed by its name (gtest prints a bare enum as its
// number).
struct Format {
    audio_format_t value;
};

inline void PrintTo(Format format, std::ostream *os) {
    *os << format_name(format.value);
}

}  // namespace support
