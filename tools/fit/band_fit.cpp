#include "band_fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <exception>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace tesk_fit {

namespace {

// The library's bands run with single-precision coefficients, whose rounding makes the lowest
// bands' response at the lowest frequencies jitter from one gain to the next: mostly by a few
// hundredths of a dB, at some gains by a tenth (the 31 Hz band at 96 kHz). A search over that
// jitter stalls, or settles in the wrong place along the shallow valley the free level leaves
// (raising every gain is nearly a level change). So the search runs over a smooth model of
// each band, made from the library's own designs at every gain step, smoothed over
// kSmoothingSteps steps either side (a least-squares quadratic, which leaves the filters' own
// curvature alone), and sampled every kModelEvery steps; the result is then measured, and
// settled on the gain steps, with the library's design itself. What the model still misses
// where it ended (the jitter of the gains it chose) is taken out of the target for another
// pass, kCorrectionPasses in all, and the best of them by the library's design is kept.
constexpr int kSmoothingSteps = 8;
constexpr int kModelEvery = 2;
constexpr double kModelStepDb = kGainStepDb * kModelEvery;
constexpr int kCorrectionPasses = 3;
constexpr int kModelSamples = static_cast<int>(2.0 * kGainLimitDb / kModelStepDb + 0.5) + 1;

// The unit-circle points e^-jw and e^-2jw of the frequencies, made once per fit.
struct UnitCircle {
    std::vector<std::complex<double>> z1;
    std::vector<std::complex<double>> z2;
};

UnitCircle unit_circle(const std::vector<double> &frequencies_hz, double sample_rate) {
    UnitCircle circle;
    for (const double f : frequencies_hz) {
        const auto z = std::polar(1.0, -2.0 * std::numbers::pi * f / sample_rate);
        circle.z1.push_back(z);
        circle.z2.push_back(z * z);
    }
    return circle;
}

void response_db(const BandFilters &filters, const UnitCircle &circle, std::vector<double> &db,
                 int only_band = -1) {
    db.assign(circle.z1.size(), 0.0);
    for (std::size_t i = 0; i < circle.z1.size(); ++i) {
        double magnitude_sq = 1.0;
        for (std::size_t band = 0; band < kBands; ++band) {
            if (!filters.active[band] ||
                (only_band >= 0 && band != static_cast<std::size_t>(only_band)))
                continue;
            const auto &c = filters.coef[band];
            const auto z1 = circle.z1[i];
            const auto z2 = circle.z2[i];
            magnitude_sq *=
                std::norm(c[0] + c[1] * z1 + c[2] * z2) / std::norm(1.0 + c[3] * z1 + c[4] * z2);
        }
        db[i] = 10.0 * std::log10(magnitude_sq);
    }
}

// One band's response in dB at every frequency for every model gain, -24 dB first; between
// them a cubic Hermite curve through the samples (tangents from the neighbours), so that the
// model and its slope are continuous.
class BandModel {
public:
    BandModel(int band, const BandDesigner &design, const UnitCircle &circle) {
        // Designs from kSmoothingSteps beyond each limit, so that every model gain is smoothed
        // over a whole window.
        const int steps = static_cast<int>(2.0 * kGainLimitDb / kGainStepDb + 0.5);
        std::vector<std::vector<double>> designed(
            static_cast<std::size_t>(steps + 2 * kSmoothingSteps + 1));
        for (std::size_t j = 0; j < designed.size(); ++j) {
            BandGains gains{};
            gains[static_cast<std::size_t>(band)] = static_cast<float>(
                -kGainLimitDb + (static_cast<int>(j) - kSmoothingSteps) * kGainStepDb);
            response_db(design(gains), circle, designed[j], band);
        }
        // The quadratic least-squares smoothing weights over 2m + 1 points:
        // (3(3m^2 + 3m - 1) - 15 j^2) / ((2m + 3)(2m + 1)(2m - 1)).
        constexpr int m = kSmoothingSteps;
        std::array<double, 2 * m + 1> weight{};
        for (int j = -m; j <= m; ++j)
            weight[static_cast<std::size_t>(j + m)] =
                (3.0 * (3 * m * m + 3 * m - 1) - 15.0 * j * j) /
                ((2 * m + 3) * (2 * m + 1) * (2 * m - 1.0));
        samples_.assign(kModelSamples, std::vector<double>(circle.z1.size(), 0.0));
        for (int k = 0; k < kModelSamples; ++k) {
            const int centre = k * kModelEvery + m;
            auto &sample = samples_[static_cast<std::size_t>(k)];
            for (int j = -m; j <= m; ++j) {
                const auto &row = designed[static_cast<std::size_t>(centre + j)];
                const double w = weight[static_cast<std::size_t>(j + m)];
                for (std::size_t i = 0; i < sample.size(); ++i) sample[i] += w * row[i];
            }
        }
    }

    // Adds the band's modelled response at `gain` to `db`, and puts its slope in `slope`.
    void add(double gain, std::vector<double> &db, std::vector<double> &slope) const {
        const double position = std::clamp((gain + kGainLimitDb) / kModelStepDb, 0.0,
                                           static_cast<double>(kModelSamples - 1));
        const int k = std::min(static_cast<int>(position), kModelSamples - 2);
        const double t = position - k;
        const double h00 = (1.0 + 2.0 * t) * (1.0 - t) * (1.0 - t);
        const double h10 = t * (1.0 - t) * (1.0 - t);
        const double h01 = t * t * (3.0 - 2.0 * t);
        const double h11 = t * t * (t - 1.0);
        const double d00 = 6.0 * t * (t - 1.0);
        const double d10 = (1.0 - t) * (1.0 - 3.0 * t);
        const double d11 = t * (3.0 * t - 2.0);
        const auto &p0 = samples_[static_cast<std::size_t>(k)];
        const auto &p1 = samples_[static_cast<std::size_t>(k + 1)];
        const auto &before = samples_[static_cast<std::size_t>(std::max(k - 1, 0))];
        const auto &after = samples_[static_cast<std::size_t>(std::min(k + 2, kModelSamples - 1))];
        const double span0 = k > 0 ? 2.0 : 1.0;
        const double span1 = k + 2 < kModelSamples ? 2.0 : 1.0;
        for (std::size_t i = 0; i < db.size(); ++i) {
            const double m0 = (p1[i] - (k > 0 ? before[i] : p0[i])) / span0;
            const double m1 = ((k + 2 < kModelSamples ? after[i] : p1[i]) - p0[i]) / span1;
            db[i] += h00 * p0[i] + h10 * m0 + h01 * p1[i] + h11 * m1;
            slope[i] = (d00 * (p0[i] - p1[i]) + d10 * m0 + d11 * m1) / kModelStepDb;
        }
    }

private:
    std::vector<std::vector<double>> samples_;
};

struct Objective {
    std::vector<double> target;
    std::vector<int> free_bands;
    std::vector<BandModel> models;  // one per free band
    std::vector<double> response;
    std::vector<double> slope;
    int evaluations = 0;

    // The mean squared difference with the level taken out (the variance of response -
    // target), and its gradient.
    double operator()(const double *x, double *gradient) {
        ++evaluations;
        const std::size_t n = target.size();
        response.assign(n, 0.0);
        slope.assign(n, 0.0);
        std::vector<std::vector<double>> slopes(models.size());
        for (std::size_t k = 0; k < models.size(); ++k) {
            models[k].add(x[k], response, slope);
            slopes[k] = slope;
        }
        double mean = 0.0;
        for (std::size_t i = 0; i < n; ++i) mean += response[i] - target[i];
        mean /= static_cast<double>(n);
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = response[i] - target[i] - mean;
            response[i] = d;
            sum += d * d;
        }
        // The level's own derivative drops out: the centred differences sum to zero.
        if (gradient)
            for (std::size_t k = 0; k < models.size(); ++k) {
                double g = 0.0;
                for (std::size_t i = 0; i < n; ++i) g += response[i] * slopes[k][i];
                gradient[k] = 2.0 * g / static_cast<double>(n);
            }
        return sum / static_cast<double>(n);
    }
};

struct Call {
    Objective &objective;
    nlopt_opt opt;
    std::exception_ptr error;
};

// No exception may cross the optimiser's C frames: it is kept, the run stopped, and it is
// thrown again once the optimiser has returned.
double objective_call(unsigned, const double *x, double *gradient, void *data) {
    auto &call = *static_cast<Call *>(data);
    try {
        return call.objective(x, gradient);
    } catch (...) {
        call.error = std::current_exception();
        nlopt_force_stop(call.opt);
        return 0.0;
    }
}

// Sequential quadratic programming with a dense quasi-Newton Hessian, bounded, from `x`, which
// it improves in place: ten unknowns are few, and the dense curvature estimate follows the
// shallow valley the free level leaves where a low-storage one stops short.
void minimise(Objective &objective, std::vector<double> &x, double lower, double upper) {
    const auto n = static_cast<unsigned>(x.size());
    nlopt_opt opt = nlopt_create(NLOPT_LD_SLSQP, n);
    if (!opt) throw std::runtime_error("the optimiser could not be created");
    const std::vector<double> lower_bounds(n, lower);
    const std::vector<double> upper_bounds(n, upper);
    nlopt_set_lower_bounds(opt, lower_bounds.data());
    nlopt_set_upper_bounds(opt, upper_bounds.data());
    Call call{objective, opt, nullptr};
    nlopt_set_min_objective(opt, objective_call, &call);
    nlopt_set_ftol_rel(opt, 1e-14);
    nlopt_set_xtol_abs1(opt, 1e-7);
    nlopt_set_maxeval(opt, 10000);
    double value = 0.0;
    const nlopt_result result = nlopt_optimize(opt, x.data(), &value);
    nlopt_destroy(opt);
    if (call.error) std::rethrow_exception(call.error);
    // Ending on the round-off limit means the model's minimum is reached to its precision.
    if (result < 0 && result != NLOPT_ROUNDOFF_LIMITED)
        throw std::runtime_error("the optimiser failed (NLopt code " + std::to_string(result) +
                                 ")");
}

// The nearest multiple of the gain step within [lower, upper].
float on_step(double gain, double lower, double upper) {
    const double low = std::ceil(lower / kGainStepDb - 1e-9) * kGainStepDb;
    const double high = std::floor(upper / kGainStepDb + 1e-9) * kGainStepDb;
    const double stepped = std::round(gain / kGainStepDb) * kGainStepDb;
    // + 0.0 turns a -0 into 0.
    return static_cast<float>(std::clamp(stepped, low, high) + 0.0);
}

// The level-free mean squared error of the library's own design of `gains`.
double design_mse(const BandGains &gains, const BandDesigner &design, const UnitCircle &circle,
                  const std::vector<double> &target) {
    std::vector<double> response;
    response_db(design(gains), circle, response);
    double mean = 0.0;
    for (std::size_t i = 0; i < response.size(); ++i) mean += response[i] - target[i];
    mean /= static_cast<double>(response.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < response.size(); ++i) {
        const double d = response[i] - target[i] - mean;
        sum += d * d;
    }
    return sum / static_cast<double>(response.size());
}

// The moves that settle the rounded gains: each changes some free bands by one step, up (+1)
// or down (-1). Single bands; pairs, either way (the model's last errors sit in pairs of
// bands coupled through the level); and runs of neighbouring bands together, along which the
// shallow valley of the free level lies (where single steps each cost more than they gain).
std::vector<std::vector<std::pair<std::size_t, int>>> settling_moves(std::size_t n) {
    std::vector<std::vector<std::pair<std::size_t, int>>> moves;
    for (const int d : {1, -1})
        for (std::size_t a = 0; a < n; ++a) moves.push_back({{a, d}});
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            for (const int d : {1, -1})
                for (const int e : {1, -1}) moves.push_back({{a, d}, {b, e}});
    for (std::size_t length = 3; length <= n; ++length)
        for (std::size_t first = 0; first + length <= n; ++first)
            for (const int d : {1, -1}) {
                std::vector<std::pair<std::size_t, int>> run;
                for (std::size_t k = first; k < first + length; ++k) run.push_back({k, d});
                moves.push_back(run);
            }
    return moves;
}

// The rounded gains, moved while the library's design of them comes closer to the target. The
// first improving move in a fixed order is taken, so the result is deterministic.
void settle_on_steps(BandGains &gains, const std::vector<int> &free_bands, double lower,
                     double upper, const BandDesigner &design, const UnitCircle &circle,
                     const std::vector<double> &target) {
    double best = design_mse(gains, design, circle, target);
    const auto moves = settling_moves(free_bands.size());
    constexpr int kMostMoves = 1000;
    for (int taken = 0; taken < kMostMoves; ++taken) {
        bool improved = false;
        for (const auto &move : moves) {
            BandGains candidate = gains;
            bool possible = true;
            for (const auto &[k, direction] : move) {
                const auto band = static_cast<std::size_t>(free_bands[k]);
                const float next = on_step(candidate[band] + direction * kGainStepDb, lower, upper);
                possible = possible && next != candidate[band];  // not at a limit
                candidate[band] = next;
            }
            if (!possible) continue;
            const double value = design_mse(candidate, design, circle, target);
            if (value < best) {
                best = value;
                gains = candidate;
                improved = true;
                break;
            }
        }
        if (!improved) return;
    }
}

}  // namespace

std::vector<double> log_spaced(double low_hz, double high_hz, int count) {
    std::vector<double> frequencies;
    for (int i = 0; i < count; ++i)
        frequencies.push_back(low_hz * std::pow(high_hz / low_hz, i / (count - 1.0)));
    frequencies.back() = high_hz;
    return frequencies;
}

std::vector<double> bands_db(const BandFilters &filters, const std::vector<double> &frequencies_hz,
                             double sample_rate) {
    std::vector<double> db;
    response_db(filters, unit_circle(frequencies_hz, sample_rate), db);
    return db;
}

void measure_error(const std::vector<double> &response, const FitProblem &problem,
                   FitResult &result) {
    const std::vector<double> &target = problem.target_db;
    double mean = 0.0;
    for (std::size_t i = 0; i < response.size(); ++i) mean += target[i] - response[i];
    mean /= static_cast<double>(response.size());
    result.level_db = mean;
    result.fitted_db.resize(response.size());
    double sum = 0.0;
    result.max_error_db = 0.0;
    for (std::size_t i = 0; i < response.size(); ++i) {
        result.fitted_db[i] = response[i] + mean;
        const double d = result.fitted_db[i] - target[i];
        sum += d * d;
        if (std::fabs(d) > result.max_error_db) {
            result.max_error_db = std::fabs(d);
            result.max_error_hz = problem.frequencies_hz[i];
        }
    }
    result.rms_error_db = std::sqrt(sum / static_cast<double>(response.size()));
}

FitResult fit_gains(const FitProblem &problem, const BandDesigner &design) {
    if (problem.frequencies_hz.size() < 2 ||
        problem.target_db.size() != problem.frequencies_hz.size())
        throw std::invalid_argument("a fit needs a target at two frequencies or more");
    const double lower = std::clamp(problem.lowest_db, -kGainLimitDb, 0.0);
    const double upper = std::clamp(problem.highest_db, 0.0, kGainLimitDb);
    const UnitCircle circle = unit_circle(problem.frequencies_hz, problem.sample_rate);

    Objective objective{problem.target_db, {}, {}, {}, {}, 0};
    for (int band = 0; band < kBands; ++band)
        if (!problem.held[static_cast<std::size_t>(band)]) objective.free_bands.push_back(band);

    FitResult result;
    if (!objective.free_bands.empty() && upper > lower) {
        for (const int band : objective.free_bands)
            objective.models.emplace_back(band, design, circle);
        // The first pass from flat, each later one from where the last ended; in each, a second
        // run from the first one's end, with fresh curvature estimates, settles what the first
        // may have stopped short of.
        std::vector<double> x(objective.free_bands.size(), 0.0);
        double best = 1e300;
        for (int pass = 0; pass < kCorrectionPasses; ++pass) {
            minimise(objective, x, lower, upper);
            minimise(objective, x, lower, upper);
            BandGains gains{};
            for (std::size_t k = 0; k < x.size(); ++k)
                gains[static_cast<std::size_t>(objective.free_bands[k])] =
                    on_step(x[k], lower, upper);
            settle_on_steps(gains, objective.free_bands, lower, upper, design, circle,
                            problem.target_db);
            const double value = design_mse(gains, design, circle, problem.target_db);
            if (value < best) {
                best = value;
                result.gains = gains;
            }
            // The model's own error where it ended, taken out of the target for the next pass.
            std::vector<double> actual;
            response_db(design(gains), circle, actual);
            std::vector<double> modelled(actual.size(), 0.0);
            std::vector<double> unused(actual.size(), 0.0);
            for (std::size_t k = 0; k < x.size(); ++k)
                objective.models[k].add(gains[static_cast<std::size_t>(objective.free_bands[k])],
                                        modelled, unused);
            for (std::size_t i = 0; i < actual.size(); ++i)
                objective.target[i] = problem.target_db[i] - (actual[i] - modelled[i]);
        }
    }
    result.evaluations = objective.evaluations;
    std::vector<double> response;
    response_db(design(result.gains), circle, response);
    measure_error(response, problem, result);
    return result;
}

}  // namespace tesk_fit
