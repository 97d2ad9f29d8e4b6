/*
 * Checks that property_get looks a key up as an environment variable with its dots turned into
 * underscores, falls back to the default, and never writes beyond PROPERTY_VALUE_MAX. A table
 * covers set, empty, unset and overlong values, and a second test uses a key with several dots.
 */
#include <cutils/properties.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "support/scoped.h"

namespace {

constexpr const char *kKey = "tesk.test.property";
constexpr const char *kVariable = "tesk_test_property";

struct Case {
    const char *label;
    const char *environment;  // nullptr: unset
    const char *default_value;
    std::string expected;
};

TEST(PropertyGet, ReadsTheEnvironmentVariableNamedByTheKey) {
    // The table stores c_str() pointers into these strings, so they have to outlive it.
    const std::string exact_text(91, 'v');
    const std::string long_text(100, 'v');
    const std::string long_default(100, 'd');
    // An empty variable counts as unset, and a null default then yields "". Values and defaults
    // alike are cut to 91 characters, which leaves room for the terminator.
    const Case cases[] = {
        {"unset, default", nullptr, "0", "0"},
        {"empty, default", "", "dflt", "dflt"},
        {"set", "1", "0", "1"},
        {"set, null default", "on", nullptr, "on"},
        {"unset, null default", nullptr, nullptr, ""},
        {"empty, null default", "", nullptr, ""},
        {"value of 91 characters", exact_text.c_str(), "0", exact_text},
        {"long value cut to 91", long_text.c_str(), "0", std::string(91, 'v')},
        {"long default cut to 91", nullptr, long_default.c_str(), std::string(91, 'd')},
    };
    // Declared outside the loop so that one object changes the variable for every case and puts
    // the old state back at the end.
    const support::ScopedEnv variable(kVariable, std::nullopt);
    for (const Case &c : cases) {
        variable.set(c.environment == nullptr ? std::nullopt
                                              : std::optional<std::string>(c.environment));
        // Anything written past PROPERTY_VALUE_MAX would show as a changed guard byte.
        char value[PROPERTY_VALUE_MAX + 8];
        std::fill(std::begin(value), std::end(value), '#');
        const int length = property_get(kKey, value, c.default_value);
        // The length is that of the stored text, not of the source: 100 characters in, 91
        // returned.
        EXPECT_EQ(length, static_cast<int>(c.expected.size())) << c.label;
        EXPECT_EQ(std::string(value), c.expected) << c.label;
        EXPECT_TRUE(std::all_of(value + PROPERTY_VALUE_MAX, std::end(value), [](char byte) {
            return byte == '#';
        })) << c.label;
    }
}

TEST(PropertyGet, EffectDumpKeyReadsUnderscoredName) {
    const support::ScopedEnv dump("audio_tesk_eq_dump", "3");
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(property_get("audio.tesk.eq.dump", value, "0"), 1);
    EXPECT_STREQ(value, "3");
}

}  // namespace
