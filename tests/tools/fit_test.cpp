// The fit of the band gains and the target files it reads, with the library's band design
// linked in: gains recovered from their own response, the device rule, the limits, and each
// file format with its errors.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlopt.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "band_fit.h"
#include "cookbook.h"
#include "effect/interface.h"
#include "eq/stereo_eq.h"
#include "support/case_names.h"
#include "target_file.h"

namespace {

using tesk_fit::BandGains;
using ::testing::HasSubstr;

// The library's debug line for each of the thousands of designs a fit asks for would drown the
// test's own output; its log stand-in filters by this, as on a device.
[[maybe_unused]] const bool kLibraryQuiet = [] {
    return setenv("ANDROID_LOG_TAGS", "*:w", 1) == 0;
}();

constexpr uint32_t kHeadphone = AUDIO_DEVICE_OUT_WIRED_HEADPHONE;
constexpr uint32_t kSpeaker = AUDIO_DEVICE_OUT_SPEAKER;

// The design the effect runs: the device rule, then a stereo equaliser designed for the result.
tesk_fit::BandDesigner library_designer(int rate, uint32_t device) {
    return [rate, device](const BandGains &gains) {
        BandGains user = gains;
        BandGains applied{};
        update_gains(applied.data(), user.data(), static_cast<audio_devices_t>(device));
        std::unique_ptr<void, void (*)(void *)> eq(stereo_eq_init(rate), stereo_eq_deinit);
        stereo_eq_set_gains(eq.get(), applied.data());
        const auto *record = static_cast<const stereo_eq_t *>(eq.get());
        tesk_fit::BandFilters filters;
        for (std::size_t band = 0; band < tesk_fit::kBands; ++band) {
            filters.active[band] = record->active != 0 && record->band_active[band] == 1;
            for (std::size_t k = 0; k < 5; ++k) filters.coef[band][k] = record->coef[band][k];
        }
        return filters;
    };
}

tesk_fit::FitProblem problem_for(int rate, uint32_t device) {
    tesk_fit::FitProblem problem;
    problem.sample_rate = rate;
    problem.frequencies_hz = tesk_fit::log_spaced(20.0, 16000.0, 310);
    if (device == kSpeaker) problem.held[0] = problem.held[1] = true;
    return problem;
}

struct RecoveryCase {
    const char *name;
    BandGains gains;
    int rate;
    uint32_t device;
};
void PrintTo(const RecoveryCase &c, std::ostream *os) {
    *os << c.name;
}

class FitRecovers : public ::testing::TestWithParam<RecoveryCase> {};

// A target made from a gain set through the library's own response (plus a level, which the
// fit must leave free) gives that gain set back; on the speaker the held bands come back flat
// and the rest exactly as if they had been flat from the start.
TEST_P(FitRecovers, GainsFromTheirOwnResponse) {
    const RecoveryCase &c = GetParam();
    const auto design = library_designer(c.rate, c.device);
    tesk_fit::FitProblem problem = problem_for(c.rate, c.device);
    problem.target_db = tesk_fit::bands_db(design(c.gains), problem.frequencies_hz, c.rate);
    for (double &db : problem.target_db) db -= 3.7;
    const tesk_fit::FitResult fit = tesk_fit::fit_gains(problem, design);
    for (std::size_t band = 0; band < tesk_fit::kBands; ++band) {
        const double expected = problem.held[band] ? 0.0 : c.gains[band];
        EXPECT_NEAR(fit.gains[band], expected, 0.05) << "band " << band;
    }
    EXPECT_LT(fit.rms_error_db, 0.02);
    EXPECT_NEAR(fit.level_db, -3.7, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRecovers,
    ::testing::Values(
        RecoveryCase{"BassAndTreble48k", {4, 3, 1, -2.5f, 0, 1.2f, -3, 1, 2, 3}, 48000, kHeadphone},
        RecoveryCase{"Wide44k", {-20, 15, -3, 8, -12, 0.5f, 7, -9, 22, -24}, 44100, kHeadphone},
        RecoveryCase{"Fine96k",
                     {1.2f, -0.8f, 2.1f, 0, 0, -5.5f, 3.3f, 0.1f, -1.9f, 6.5f},
                     96000,
                     kHeadphone},
        RecoveryCase{"SpeakerDropsTheBass", {12, -8, 3, 0, 0, -2, 6, -10, 4, -1}, 48000, kSpeaker},
        RecoveryCase{"Speaker44k", {0, 0, -6, 5, 2, -1, 0, 3, -4, 9}, 44100, kSpeaker}),
    support::PrintedName());

// Any gain set: its response is matched to within a few hundredths of a dB. The gains come back
// exactly for most; for some, the bands' single-precision coefficients (their response jitters
// by up to a tenth of a dB at the lowest frequencies from one gain to the next) leave a
// neighbouring set a few hundredths of a dB from the target too, in the shallow valley that
// the free level and the overlapping bands leave, and the fit may end there.
TEST(Fit, MatchesTheResponseOfAnyGainSet) {
    std::mt19937 random(2027);
    std::uniform_int_distribution<int> tenths(-120, 120);
    constexpr std::array<int, 4> kRates = {44100, 48000, 88200, 96000};
    for (int n = 0; n < 24; ++n) {
        const int rate = kRates[static_cast<std::size_t>(n) % kRates.size()];
        const uint32_t device = n % 3 == 0 ? kSpeaker : kHeadphone;
        BandGains gains{};
        for (float &gain : gains) gain = static_cast<float>(tenths(random) / 10.0);
        const auto design = library_designer(rate, device);
        tesk_fit::FitProblem problem = problem_for(rate, device);
        problem.target_db = tesk_fit::bands_db(design(gains), problem.frequencies_hz, rate);
        const tesk_fit::FitResult fit = tesk_fit::fit_gains(problem, design);
        EXPECT_LT(fit.rms_error_db, 0.05) << "set " << n;
        EXPECT_LT(fit.max_error_db, 0.15) << "set " << n;
        for (std::size_t band = 0; band < tesk_fit::kBands; ++band)
            EXPECT_NEAR(fit.gains[band], problem.held[band] ? 0.0 : gains[band], 0.5)
                << "set " << n << " band " << band;
    }
}

// NLopt's bounded derivative-free method on `f` from `x`, for the reference fits below.
double minimise_reference(const std::function<double(const double *)> &f, std::vector<double> &x,
                          double step) {
    nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, static_cast<unsigned>(x.size()));
    const std::vector<double> lower(x.size(), -24.0), upper(x.size(), 24.0);
    nlopt_set_lower_bounds(opt, lower.data());
    nlopt_set_upper_bounds(opt, upper.data());
    nlopt_set_min_objective(
        opt,
        [](unsigned, const double *at, double *, void *data) {
            return (*static_cast<const std::function<double(const double *)> *>(data))(at);
        },
        const_cast<std::function<double(const double *)> *>(&f));
    nlopt_set_initial_step1(opt, step);
    nlopt_set_xtol_abs1(opt, 1e-6);
    nlopt_set_maxeval(opt, 20000);
    double value = 0.0;
    nlopt_optimize(opt, x.data(), &value);
    nlopt_destroy(opt);
    return value;
}

double level_free_rms(const std::vector<double> &response, const std::vector<double> &target) {
    double mean = 0.0;
    for (std::size_t i = 0; i < target.size(); ++i) mean += response[i] - target[i];
    mean /= static_cast<double>(target.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < target.size(); ++i)
        sum += (response[i] - target[i] - mean) * (response[i] - target[i] - mean);
    return std::sqrt(sum / static_cast<double>(target.size()));
}

// On the example corrections the fit is as good as a least-squares fit of these bands with free
// (unstepped) gains can be, and clearly better than "fixed band" gains made the way databases
// make them: fitted for ideal Q 1.41 peaking filters at 44.1 kHz, then run through these bands.
TEST(Fit, BeatsFixedBandGainsOnTheExamples) {
    constexpr std::array<int, kEqBands> kFixedCentres = {31,   62,   125,  250,  500,
                                                         1000, 2000, 4000, 8000, 16000};
    for (const char *name :
         {"headphone-ParametricEQ.txt", "openback-ParametricEQ.txt", "iem-GraphicEQ.txt"}) {
        const auto curve = tesk_fit::read_target(std::string(TESK_EQ_FIT_EXAMPLES) + "/" + name);
        const auto design = library_designer(48000, kHeadphone);
        tesk_fit::FitProblem problem = problem_for(48000, kHeadphone);
        problem.target_db = curve.at(problem.frequencies_hz, 48000);
        const tesk_fit::FitResult fit = tesk_fit::fit_gains(problem, design);

        const auto ours = [&](const double *x) {
            BandGains gains{};
            for (std::size_t b = 0; b < gains.size(); ++b) gains[b] = static_cast<float>(x[b]);
            return level_free_rms(tesk_fit::bands_db(design(gains), problem.frequencies_hz, 48000),
                                  problem.target_db);
        };
        std::vector<double> best(fit.gains.begin(), fit.gains.end());
        const double best_rms = std::min(fit.rms_error_db, minimise_reference(ours, best, 0.3));
        EXPECT_LT(fit.rms_error_db, 1.02 * best_rms) << name;

        const auto ideal = [&](const double *x) {
            std::vector<double> db(problem.frequencies_hz.size(), 0.0);
            for (std::size_t b = 0; b < kFixedCentres.size(); ++b) {
                const auto c = tesk_fit::cookbook_coefficients(
                    {tesk_fit::FilterKind::Peak, double(kFixedCentres[b]), x[b], 1.41, 0}, 44100.0);
                for (std::size_t i = 0; i < db.size(); ++i)
                    db[i] += tesk_fit::biquad_db(c, problem.frequencies_hz[i], 44100.0);
            }
            return level_free_rms(db, problem.target_db);
        };
        std::vector<double> fixed(kEqBands, 0.0);
        minimise_reference(ideal, fixed, 1.0);
        minimise_reference(ideal, fixed, 0.3);
        BandGains fixed_gains{};
        for (std::size_t b = 0; b < fixed_gains.size(); ++b)
            fixed_gains[b] = static_cast<float>(std::round(fixed[b] * 10.0) / 10.0);
        const double fixed_rms =
            level_free_rms(tesk_fit::bands_db(design(fixed_gains), problem.frequencies_hz, 48000),
                           problem.target_db);
        EXPECT_LT(fit.rms_error_db, 0.95 * fixed_rms) << name << ": fixed band " << fixed_rms;
    }
}

// The limits hold even where the target asks for more, and the fit still does its best within
// them: a deep notch and a large boost, cut at most 2 dB and boosted at most 3 dB.
TEST(Fit, KeepsWithinTheLimits) {
    const auto design = library_designer(48000, kHeadphone);
    tesk_fit::FitProblem problem = problem_for(48000, kHeadphone);
    const BandGains wanted{10, 10, 0, 0, -12, 0, 0, 14, 0, 0};
    problem.target_db = tesk_fit::bands_db(design(wanted), problem.frequencies_hz, 48000);
    problem.highest_db = 3.05;  // rounded inward to the gain step
    problem.lowest_db = -2.0;
    const tesk_fit::FitResult fit = tesk_fit::fit_gains(problem, design);
    bool at_boost = false;
    bool at_cut = false;
    for (const float gain : fit.gains) {
        EXPECT_GE(gain, -2.0f);
        EXPECT_LE(gain, 3.0f);
        at_boost = at_boost || gain == 3.0f;
        at_cut = at_cut || gain == -2.0f;
    }
    EXPECT_TRUE(at_boost && at_cut);

    // No room at all: everything flat.
    problem.highest_db = 0.0;
    problem.lowest_db = 0.0;
    EXPECT_EQ(tesk_fit::fit_gains(problem, design).gains, BandGains{});
}

// The speaker rule is the library's: the fit must not spend the held bands, and a target made
// for the headphone (with the bass) fits worse on the speaker than on the headphone.
TEST(Fit, OnTheSpeakerTheLowBandsStayFlat) {
    const BandGains bass{9, 7, 2, 0, 0, 0, 0, 0, 0, 0};
    tesk_fit::FitProblem problem = problem_for(48000, kHeadphone);
    problem.target_db = tesk_fit::bands_db(library_designer(48000, kHeadphone)(bass),
                                           problem.frequencies_hz, 48000);
    const double headphone =
        tesk_fit::fit_gains(problem, library_designer(48000, kHeadphone)).rms_error_db;
    problem.held[0] = problem.held[1] = true;
    const tesk_fit::FitResult speaker =
        tesk_fit::fit_gains(problem, library_designer(48000, kSpeaker));
    EXPECT_EQ(speaker.gains[0], 0.0f);
    EXPECT_EQ(speaker.gains[1], 0.0f);
    EXPECT_GT(speaker.rms_error_db, headphone + 0.5);
}

std::vector<double> curve_at(const std::string &text, std::vector<double> frequencies,
                             double rate = 48000.0) {
    return tesk_fit::parse_target(text, "t.txt").at(frequencies, rate);
}

TEST(TargetFile, ParametricIsTheResponseOfItsFilters) {
    const std::string text =
        "# made by hand\r\n"
        "Preamp: -6.5 dB\r\n"
        "\r\n"
        "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\r\n"
        "Filter 2: OFF PK Fc 3000 Hz Gain 20 dB Q 1\r\n"
        "Filter 3: ON LSC Fc 100 Hz Gain -4.0 dB Q 0.7\n"
        "Filter 4: ON HSC Fc 12000 Hz Gain +3 dB Q 0.7\n";
    const tesk_fit::TargetCurve curve = tesk_fit::parse_target(text, "t.txt");
    EXPECT_EQ(curve.format, tesk_fit::TargetFormat::Parametric);
    ASSERT_EQ(curve.filters.size(), 3u);
    const auto db = curve.at({5.0, 1000.0, 23000.0}, 48000.0);
    // A peak's gain at its centre, a shelf's at the far end; the preamp under everything.
    EXPECT_NEAR(db[0], -6.5 - 4.0, 0.05);
    EXPECT_NEAR(db[1], -6.5 + 6.0, 0.1);
    EXPECT_NEAR(db[2], -6.5 + 3.0, 0.05);
}

TEST(TargetFile, GraphicAndTablesJoinTheirPointsInLogFrequency) {
    const auto graphic = curve_at("GraphicEQ: 10 -2; 100 4; 1000 4.5\n", {10, 31.6227766, 5000});
    EXPECT_NEAR(graphic[0], -2.0, 1e-9);
    EXPECT_NEAR(graphic[1], 1.0, 1e-9);  // halfway in log frequency
    EXPECT_NEAR(graphic[2], 4.5, 1e-9);  // held past the last point

    // A measurement program's export: comments, a header, a phase column, any separator.
    const std::string table =
        "* measured at 1 m\n"
        "Freq(Hz), SPL(dB), Phase(degrees)\n"
        "20, 70.0, -12.5\n"
        "200;76;3\n"
        "2000\t 80\n"
        "// the end\n";
    const tesk_fit::TargetCurve curve = tesk_fit::parse_target(table, "m.csv");
    EXPECT_EQ(curve.format, tesk_fit::TargetFormat::Table);
    EXPECT_EQ(curve.lowest_hz(), 20.0);
    EXPECT_EQ(curve.highest_hz(), 2000.0);
    EXPECT_NEAR(curve.at({632.455532}, 48000)[0], 78.0, 1e-9);
}

struct BadFile {
    const char *name;
    const char *text;
    const char *message;  // the file and line, then what is wrong
};
void PrintTo(const BadFile &c, std::ostream *os) {
    *os << c.name;
}

class TargetFileRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(TargetFileRefuses, WithItsLine) {
    try {
        tesk_fit::parse_target(GetParam().text, "t.txt").at({100.0, 1000.0}, 48000.0);
        FAIL() << "accepted";
    } catch (const tesk_fit::TargetError &error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetFileRefuses,
    ::testing::Values(
        BadFile{"Empty", "# nothing\n\n", "t.txt: holds no curve"},
        BadFile{"UnknownFilterType", "Preamp: -1 dB\n\nFilter 1: ON LP Fc 100 Hz Gain 1 dB Q 1\n",
                "t.txt:3: filter type 'LP' is not one of PK, LSC, HSC"},
        BadFile{"FilterGainNotANumber", "Filter 1: ON PK Fc 100 Hz Gain x dB Q 1\n",
                "t.txt:1: the gain 'x' is not a number"},
        BadFile{"FilterWithoutQ", "Filter 1: ON PK Fc 100 Hz Gain 1 dB\n", "t.txt:1: "},
        BadFile{"ZeroQ", "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0\n",
                "t.txt:1: the Q must be above 0"},
        BadFile{"TwoPreamps", "Preamp: -1 dB\nPreamp: -2 dB\n", "t.txt:2: a second Preamp"},
        BadFile{"StrayLineInParametric", "Preamp: -1 dB\nhello\n", "t.txt:2: expected a 'Preamp:'"},
        BadFile{"FilterAboveNyquist", "\nFilter 1: ON PK Fc 30000 Hz Gain 1 dB Q 1\n",
                "t.txt:2: the filter at 30000"},
        BadFile{"GraphicEntry", "GraphicEQ: 20 1; 40; 80 2\n",
                "t.txt:1: entry 2: expected 'FREQUENCY GAIN'"},
        BadFile{"GraphicFalling", "GraphicEQ: 20 1; 10 2\n",
                "t.txt:1: entry 2: frequencies must rise"},
        BadFile{"GraphicSecondLine", "GraphicEQ: 20 1; 40 2\nGraphicEQ: 20 1\n",
                "t.txt:2: unexpected line"},
        BadFile{"TableText", "f,db\n20,1\n40,x\n", "t.txt:3: the level 'x' is not a number"},
        BadFile{"TableSecondHeader", "f,db\ng,h\n", "t.txt:2: the frequency 'g'"},
        BadFile{"TableTooManyColumns", "20,1,2,3\n", "t.txt:1: expected 'FREQUENCY, DB'"},
        BadFile{"TableNegativeFrequency", "-20,1\n40,1\n",
                "t.txt:1: the frequency must be above 0"},
        BadFile{"TableOneRow", "# one\n20,1\n", "t.txt:2: a curve needs two rows"}),
    support::PrintedName());

}  // namespace
