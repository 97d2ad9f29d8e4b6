// Gains as users keep and give them (files, any gain the float takes), what the tool says about
// them, its messages for scripts (JSON, --quiet), the plot's text, and an installed copy.

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "tools/tool_fixture.h"

namespace {

using namespace tool_test;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test starts with a tenth of a second of stereo float audio, 4800 frames at 48 kHz, as
// in.wav.
class TeskEqGains : public TeskEqTool {
protected:
    void SetUp() override {
        TeskEqTool::SetUp();
        write_audio(path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000,
                    test_signal(2, 48000, 4800));
    }
    // Every call writes the same out.wav, hence --force; a test that compares two runs must read
    // the first result before starting the second.
    ToolRun process(const std::string &gains, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args{"process",   path("in.wav"),      path("out.wav"),
                                      "--force",   "--gains",           gains,
                                      "--library", TESK_EQ_LIBRARY_PATH};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

// The file mixes comments, a blank line, spaces, commas and a CRLF ending, and must still give the
// same ten gains. The second run also sends them again at 0.05 s, halfway through the input, which
// must not change a single sample.
TEST_F(TeskEqGains, AGainsFileGivesWhatTheCommandLineGives) {
    ASSERT_EQ(process("6,5,3,0,-1,-1,0,2,4,5").exit_code, 0);
    // The samples: a float WAV's PEAK chunk holds the time it was written.
    const std::vector<double> from_line = read_audio(path("out.wav")).samples;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // tool opens it.
    std::ofstream(path("lift.gains")) << "# bass and treble\n\n6 5 3 0, -1, -1 0 2 4 5  # dB\r\n";
    const ToolRun result = process(concat({"@", path("lift.gains")}),
                                   {"--gains-at", concat({"0.05:@", path("lift.gains")})});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(read_audio(path("out.wav")).samples == from_line);
}

struct RangeCase {
    const char *name;
    const char *gains;
    const char *warning;  // empty: no warning at all
};
// GoogleTest finds this by argument type and uses it in place of a dump of the struct's bytes.
void PrintTo(const RangeCase &c, std::ostream *os) {
    *os << c.name;
}

class TeskEqGainWarnings : public TeskEqGains, public ::testing::WithParamInterface<RangeCase> {};

// Every case expects exit code 0: a warning tells the user something but does not fail the run.
TEST_P(TeskEqGainWarnings, WarnOutsideTheTestedRangeAndForBandsSwitchedOff) {
    const RangeCase &c = GetParam();
    const ToolRun result = process(c.gains);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Tests the first character, which is the terminating zero when the expected text is empty.
    if (*c.warning)
        EXPECT_THAT(result.err, HasSubstr(std::string("tesk-eq: warning: --gains: ") + c.warning));
    else
        EXPECT_THAT(result.err, Not(HasSubstr("warning")));
}

// The limits themselves, +24 and -24, count as inside, and two bands outside share one warning in
// band order. For the last case, 1e-8 dB is a linear gain about 1.15e-9 above 1, far less than the
// step of about 1.2e-7 between 1 and the next float.
INSTANTIATE_TEST_SUITE_P(
    Gains, TeskEqGainWarnings,
    ::testing::Values(
        RangeCase{"at_the_edges", "24,-24,0,0,0,0,0,0,0,24", ""},
        RangeCase{"above", "0,0,0,0,0,0,0,0,0,24.5",
                  "16k Hz at +24.5 dB is outside ±24 dB, the range the band design is made and "
                  "tested for"},
        RangeCase{"two_outside", "-30,0,0,0,0,0,40,0,0,0",
                  "31 Hz at -30 dB, 2k Hz at +40 dB are outside ±24 dB"},
        // The linear gain of 1e-8 dB rounds to exactly 1: the library switches the band off.
        RangeCase{"too_close_to_0_db", "0,1e-8,0,0,0,0,0,0,0,3",
                  "the library cannot design 63 Hz at +1e-08 dB and switched that band off"}),
    support::PrintedName());

// Splits at every comma, with no notion of quoting. The heading stays as row 0, so callers start
// at row 1; an empty line gives an empty row.
std::vector<std::vector<std::string>> csv_rows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream fields_in(line);
        for (std::string field; std::getline(fields_in, field, ',');) fields.push_back(field);
        rows.push_back(fields);
    }
    return rows;
}

// A band the library switched off is off in the response too: only the offset remains of it,
// and every number is finite.
void expect_response_without(const TeskEqTool &fixture, const ToolRun &result,
                             const std::string &csv) {
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("31 Hz"));
    EXPECT_THAT(result.out, HasSubstr("(band switched off by the library)"));
    const auto rows = csv_rows(read_text(csv));
    // Without a minimum number of rows, an empty or cut-off file would pass the loop below
    // unchecked.
    ASSERT_GT(rows.size(), 100u);
    for (std::size_t i = 1; i < rows.size(); ++i)
        for (const std::string &field : rows[i]) {
            // std::stod accepts "nan" and "inf" without throwing, so finiteness needs its own
            // check; text that is no number throws and fails the test.
            EXPECT_TRUE(std::isfinite(std::stod(field))) << "row " << i << ": " << field;
            EXPECT_EQ(field.find("nan"), std::string::npos);
        }
    (void)fixture;
}

TEST_F(TeskEqGains, ResponseShowsABandTheLibrarySwitchedOffAsOff) {
    const ToolRun result = run({"response", "--gains", "1e-8,0,0,0,0,0,0,0,0,0", "-o",
                                path("r.csv"), "--library", TESK_EQ_LIBRARY_PATH});
    expect_response_without(*this, result, path("r.csv"));
    // The only gain left is the one switched off: the curve is flat.
    const auto rows = csv_rows(read_text(path("r.csv")));
    // The tolerance is a tenth of the 1e-8 asked for, so the request itself would not pass for
    // zero.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_NEAR(std::stod(rows[i][2]), 0.0, 1e-9);
}

// A band whose design cannot run (here a 120 dB cut of the 31 Hz band at 48 kHz) is switched off
// by the library; the tool says so and shows it off.
TEST_F(TeskEqGains, AnExtremeCutIsSwitchedOffAndShownAsOff) {
    const ToolRun processed = process("-120,0,0,0,0,0,0,0,0,0", {"--json"});
    ASSERT_EQ(processed.exit_code, 0) << processed.err;
    const auto report = nlohmann::json::parse(processed.out);
    EXPECT_THAT(report["warnings"].dump(), HasSubstr("the library cannot design 31 Hz at -120 dB"));
    EXPECT_EQ(report["effect"]["bands_switched_off_hz"], nlohmann::json::array({31}));
    EXPECT_TRUE(report["effect"]["level_out"]["peak_dbfs"].is_number());
    const ToolRun result = run({"response", "--gains", "-120,0,0,0,0,0,0,0,0,0", "-o",
                                path("r.csv"), "--library", TESK_EQ_LIBRARY_PATH});
    expect_response_without(*this, result, path("r.csv"));
}

TEST_F(TeskEqGains, JsonSummaryParsesAndQuietSaysNothing) {
    const ToolRun result = process("1e-8,0,0,0,0,0,0,0,0,3", {"--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["input"]["frames"], 4800);
    EXPECT_EQ(report["input"]["channels"], 2);
    EXPECT_TRUE(report["input_promised_frames"].is_null());
    EXPECT_EQ(report["effect"]["rate"], 48000);
    EXPECT_EQ(report["effect"]["resampled"], false);
    EXPECT_EQ(report["effect"]["device"], "headphone");
    // 4800 frames make five blocks, the last one counted even if partly filled, for any block size
    // from 960 to 1199 frames; a default outside that range changes this number.
    EXPECT_EQ(report["effect"]["blocks"], 5);
    EXPECT_EQ(report["effect"]["bands_switched_off_hz"], nlohmann::json::array({31}));
    EXPECT_THAT(report["effect"]["status"].get<std::string>(), HasSubstr("sid: 0  en: 1"));
    EXPECT_TRUE(report["effect"]["level_out"]["rms_dbfs"].is_number());
    EXPECT_EQ(report["output"]["path"], path("out.wav"));
    EXPECT_EQ(report["output"]["frames"], 4800);
    // Just one warning, for the band at 1e-8 dB; the 3 dB band is within range and adds none.
    ASSERT_EQ(report["warnings"].size(), 1u);

    // A gain of 3 dB gives no cause for a warning, so both streams must be empty.
    const ToolRun quiet = process("3,0,0,0,0,0,0,0,0,0", {"-q"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");

    const ToolRun info = run({"info", "--json"});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const auto descriptor = nlohmann::json::parse(info.out);
    EXPECT_EQ(descriptor["effect"]["uuid"], "40050b20-6999-11e0-b0d8-0002a5d5c535");
    // JSON holds the flags as a plain number, here 262664.
    EXPECT_EQ(descriptor["effect"]["flags"], 0x00040208);
    EXPECT_EQ(descriptor["status"], "Not working!! sid: 0  dev: 0x0");
}

// PLplot's SVG device writes each text as character references inside <text>.
std::string svg_text(const std::string &svg) {
    // Decodes each reference and puts a bar after each unbroken run of them: "&#x48;&#x7a;</text>"
    // becomes "Hz|". The bars let a test match a whole label rather than part of a longer one.
    std::string text;
    for (std::size_t at = svg.find("&#x"); at != std::string::npos; at = svg.find("&#x", at + 1)) {
        const std::size_t end = svg.find(';', at);
        // Skips the three characters of "&#x" and reads the hexadecimal digits up to the
        // semicolon; the cast to char suits ASCII text.
        text += static_cast<char>(std::stoi(svg.substr(at + 3, end - at - 3), nullptr, 16));
        if (svg.compare(end + 1, 3, "&#x") != 0) text += '|';
    }
    return text;
}

TEST_F(TeskEqTool, SvgKeepsItsTextAndNamesTheNyquistFrequencyAbove44k1) {
    for (const char *rate : {"44100", "48000", "96000"}) {
        const std::string svg = path(std::string("r") + rate + ".svg");
        ASSERT_EQ(run({"response", "--gains", gains_text(kLift), "--rate", rate, "-o", svg,
                       "--library", TESK_EQ_LIBRARY_PATH})
                      .exit_code,
                  0);
        const std::string text = svg_text(read_text(svg));
        EXPECT_THAT(text, HasSubstr("|Frequency (Hz)|")) << rate;
        EXPECT_THAT(text, HasSubstr("|response: bands and loudness offset|")) << rate;
        // Half the rate in kHz: 48000 gives 24 and 96000 gives 48, told apart by the first digit.
        // At 44100 the value goes unused, since no such label may appear.
        const std::string nyquist = std::string("Nyquist ") + (rate[0] == '4' ? "24" : "48");
        if (std::string(rate) == "44100")
            EXPECT_THAT(text, Not(HasSubstr("Nyquist")));
        else
            EXPECT_THAT(text, HasSubstr(nyquist + " kHz")) << rate;
    }
}

// cmake --install into a scratch prefix: the installed tool finds the installed library.
// As the README installs it: stripped of its debug information.
TEST_F(TeskEqTool, AnInstalledCopyRunsFromAScratchPrefix) {
    const std::string prefix = root_ + "/prefix";
    const std::string command = std::string("'") + TESK_EQ_CMAKE + "' --install '" +
                                TESK_EQ_BUILD_DIR + "' --strip --prefix '" + prefix + "' > '" +
                                root_ + "/logs/install' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_text(root_ + "/logs/install");
    const std::string installed = prefix + "/bin/tesk-eq";
    EXPECT_EQ(read_text(installed).find(".debug_info"), std::string::npos);
    const std::string out = root_ + "/logs/info";
    ASSERT_EQ(std::system(("'" + installed + "' info > '" + out + "' 2>&1").c_str()), 0)
        << read_text(out);
    EXPECT_THAT(read_text(out), HasSubstr("library:      " + prefix + "/lib/libtesk_eq.so"));
    EXPECT_THAT(read_text(out), HasSubstr("effect:       TESK EQ"));
    struct stat status {};
    EXPECT_EQ(stat((prefix + "/share/man/man1/tesk-eq.1").c_str(), &status) == 0,
              static_cast<bool>(TESK_EQ_MAN_PAGE_BUILT));
    if (TESK_EQ_MAN_PAGE_BUILT) {
        const std::string man = read_text(prefix + "/share/man/man1/tesk-eq.1");
        EXPECT_THAT(man, HasSubstr(".SH OUTPUT FILES"));
        // Options as tagged paragraphs, not a table; nothing of the source tree.
        EXPECT_THAT(man, HasSubstr(".TP\n"));
        EXPECT_EQ(man.find("\n.TS"), std::string::npos);
        EXPECT_EQ(man.find("scripts/"), std::string::npos);
    }
}

}  // namespace

namespace {

// With the audio on stdout the JSON goes to stderr: it must be all that stderr carries, with the
// notes and warnings inside it.
TEST_F(TeskEqGains, JsonOnStderrCarriesEveryMessageAndNothingElse) {
    const ToolRun result =
        run({"process", path("in.wav"), "-", "--json", "--mode", "1", "--container", "flac",
             "--gains", "30,0,0,0,0,0,0,0,0,0", "--library", TESK_EQ_LIBRARY_PATH},
            Io{"", true});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto report = nlohmann::json::parse(result.err);
    EXPECT_THAT(report["warnings"].dump(), HasSubstr("--mode 1"));
    EXPECT_THAT(report["warnings"].dump(), HasSubstr("outside"));
    EXPECT_THAT(report["notes"].dump(), HasSubstr("cannot seek"));
}

}  // namespace
