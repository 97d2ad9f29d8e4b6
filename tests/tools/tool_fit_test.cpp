// tesk-eq fit end to end: a response the tool wrote fitted back to its gains, a measurement's
// correction, the files it writes and reads back, and its refusals.

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/tool_fixture.h"

namespace {

using namespace tool_test;
using ::testing::HasSubstr;

class TeskEqFit : public TeskEqTool {
protected:
    ToolRun tool(std::vector<std::string> args) const {
        args.insert(args.end(), {"--library", TESK_EQ_LIBRARY_PATH});
        return run(args);
    }
    // The response table `tesk-eq response` writes for these gains.
    void write_response(const std::string &name, const std::string &gains,
                        const std::string &device = "headphone") const {
        const ToolRun r =
            tool({"response", "--gains", gains, "--device", device, "-o", path(name)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
};

std::string line_of(const std::string &text, const std::string &label) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(label, 0) == 0)
            return line.substr(line.find_first_not_of(' ', label.size()));
    return "";
}

// The table `response` writes is a target the fit reads; its gains come back, the gains file
// feeds --gains @FILE, and the loudness offset is the one `response` reports for them.
TEST_F(TeskEqFit, FitsAResponseBackToItsGains) {
    const std::string gains = "4,3,1,-2.5,0,1.2,-3,1,2,3";
    write_response("curve.csv", gains);
    const ToolRun fit =
        tool({"fit", path("curve.csv"), "-o", path("fitted.gains"), "--plot", path("fit.png")});
    ASSERT_EQ(fit.exit_code, 0) << fit.err;
    EXPECT_EQ(line_of(fit.out, "gains:"), gains);
    EXPECT_THAT(line_of(fit.out, "error:"), HasSubstr("0.00 dB RMS"));
    EXPECT_EQ(read_text(path("fit.png")).substr(1, 3), "PNG");

    const ToolRun again = tool(
        {"response", "--gains", std::string("@") + path("fitted.gains"), "-o", path("again.csv")});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(read_text(path("again.csv")), read_text(path("curve.csv")));
    EXPECT_EQ(line_of(fit.out, "loudness offset:"), line_of(again.out, "loudness offset"));

    const ToolRun json = tool({"fit", path("curve.csv"), "--json", "--device", "speaker"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["gains"][0], 0.0);
    EXPECT_EQ(report["gains"][1], 0.0);
    EXPECT_EQ(report["held_bands_hz"], nlohmann::json::parse("[31, 63]"));
    EXPECT_GT(report["rms_error_db"].get<double>(), 0.1);  // the bass it may not give
}

// A measurement as a measurement program exports it (header, phase): the fit aims at the
// correction, --target minus the measurement, here the response above turned upside down.
TEST_F(TeskEqFit, CorrectsAMeasurementTowardsATarget) {
    write_response("curve.csv", "0,0,-3,2,5,-4,1,0,-6,2");
    std::ifstream curve(path("curve.csv"));
    std::ofstream measured(path("speaker.txt"));
    measured << "* measured at 1 m\nFreq(Hz)\tSPL(dB)\tPhase(degrees)\n";
    std::string row;
    std::getline(curve, row);  // header
    while (std::getline(curve, row)) {
        double hz = 0, total = 0, bands = 0;
        std::sscanf(row.c_str(), "%lf,%lf,%lf", &hz, &total, &bands);
        // The speaker lacks what the gains would add, plus a tilt the target asks to keep.
        measured << hz << '\t' << 80.0 - bands + std::log2(hz / 1000.0) << "\t-12.5\n";
    }
    measured.close();
    std::ofstream(path("tilt.csv")) << "hz,db\n10,-6.643856\n1000,0\n100000,6.643856\n";

    const ToolRun fit = tool({"fit", path("speaker.txt"), "--measurement", "--target",
                              path("tilt.csv"), "--device", "speaker"});
    ASSERT_EQ(fit.exit_code, 0) << fit.err;
    EXPECT_EQ(line_of(fit.out, "gains:"), "0,0,-3,2,5,-4,1,0,-6,2");
    EXPECT_THAT(fit.out, HasSubstr("(measurement)"));

    const ToolRun limited =
        tool({"fit", path("speaker.txt"), "--measurement", "--target", path("tilt.csv"),
              "--max-boost", "1", "--max-cut", "2.5", "--json"});
    ASSERT_EQ(limited.exit_code, 0) << limited.err;
    const auto report = nlohmann::json::parse(limited.out);
    for (const auto &gain : report["gains"]) {
        EXPECT_LE(gain.get<double>(), 1.0);
        EXPECT_GE(gain.get<double>(), -2.5);
    }
}

TEST_F(TeskEqFit, RefusesWhatItCannotUse) {
    std::ofstream(path("bad.txt"))
        << "Preamp: -3 dB\n# fine so far\nFilter 1: ON PK Fc 1k Hz Gain 2 dB Q 1\n";
    std::ofstream(path("flat.csv")) << "20,0\n20000,0\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"fit", path("bad.txt")}, 1, "bad.txt:3: the frequency '1k' is not a number"},
        {{"fit", path("missing.txt")}, 1, "cannot read"},
        {{"fit", path("flat.csv"), "--target", path("flat.csv")}, 2, "add --measurement"},
        {{"fit", path("flat.csv"), "--plot", path("fit.jpg")}, 2, ".png or .svg"},
        {{"fit", path("flat.csv"), "--max-cut", "-3"}, 2, "--max-cut"},
        {{"fit", path("flat.csv"), "--rate", "32000"}, 2, "44100 to 96000"},
        {{"fit"}, 2, "needs a TARGET"},
    };
    for (const Case &c : cases) {
        const ToolRun r = tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
    }
}

}  // namespace
