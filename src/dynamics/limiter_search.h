// The look-ahead limiter's two questions about its window of A history entries (positions 0 to
// A - 1, in position order, not in order of arrival), answered in amortised constant time while
// exactly one position is overwritten per frame:
// - is any entry of step_history negative: a count of the negative entries;
// - which is the first position of the smallest target below 1.0 (ties to the lowest position),
//   and the smallest of 1.0 and all targets: a count of the entries below 1.0, which answers
//   "none" at once, and a tournament over the positions for the rest.
//
// The four arrays of limiter_t are the limiter's whole state between calls (callers and tests may
// read and set them), so the search state is rebuilt from them at the start of every
// limiter_process call and is never trusted across calls. The counts cost one pass over A
// entries per call; the tournament is built only when a frame first asks it a question.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tesk::dynamics {

struct WindowMin {
    float value;
    int32_t index;  // -1 when no entry is below 1.0
};

// Smallest power of two that is at least `count` (count >= 1).
constexpr int32_t tournament_leaves(int32_t count) {
    int32_t leaves = 1;
    while (leaves < count) {
        leaves *= 2;
    }
    return leaves;
}

// Floats a tournament over `count` positions needs: one per node, nodes 1 to 2 x leaves - 1.
constexpr size_t tournament_floats(int32_t count) {
    return 2 * static_cast<size_t>(tournament_leaves(count));
}

// A tournament over `count` positions: leaf i holds target i, or 1.0 when the target is not
// below 1.0 (such entries never answer either question; this also keeps NaN out of the
// comparisons). Every inner node holds the value of its left child unless the right child is
// strictly smaller, so each node holds exactly the value of the first position, in position
// order, that holds its subtree's smallest value, and the root answers both questions.
class TargetTournament {
public:
    TargetTournament(float *nodes, int32_t count)
        : nodes_(nodes), leaves_(tournament_leaves(count)), count_(count) {}

    void build(const float *targets) {
        for (int32_t i = 0; i < leaves_; ++i) {
            nodes_[leaves_ + i] = i < count_ ? leaf_value(targets[i]) : 1.0f;
        }
        for (int32_t node = leaves_ - 1; node >= 1; --node) {
            nodes_[node] = winner(nodes_[2 * node], nodes_[2 * node + 1]);
        }
    }

    // Position `position` now holds `target`. The climb stops at the first node whose value
    // keeps its bits: every node above it then keeps its inputs.
    void replace(int32_t position, float target) {
        int32_t node = leaves_ + position;
        const float leaf = leaf_value(target);
        if (same_bits(nodes_[node], leaf)) {
            return;
        }
        nodes_[node] = leaf;
        while (node > 1) {
            const int32_t left = node & ~1;
            const float value = winner(nodes_[left], nodes_[left + 1]);
            node >>= 1;
            if (same_bits(nodes_[node], value)) {
                return;
            }
            nodes_[node] = value;
        }
    }

    // The smallest of 1.0 and all targets.
    float min_with_one() const { return nodes_[1]; }

    // The first position holding the smallest target below 1.0, or {1.0, -1}.
    WindowMin first_min_below_one() const {
        if (!(nodes_[1] < 1.0f)) {
            return {1.0f, -1};
        }
        int32_t node = 1;
        while (node < leaves_) {
            const int32_t left = 2 * node;
            node = nodes_[left + 1] < nodes_[left] ? left + 1 : left;
        }
        return {nodes_[node], node - leaves_};
    }

private:
    static float leaf_value(float target) { return target < 1.0f ? target : 1.0f; }
    static float winner(float left, float right) { return right < left ? right : left; }
    static bool same_bits(float a, float b) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
    }

    float *nodes_;
    int32_t leaves_;
    int32_t count_;
};

// Both questions over the window of one limiter during one limiter_process call. Built from the
// histories as they stand; `record` must then be told of every overwrite.
class LimiterWindow {
public:
    LimiterWindow(const float *steps, const float *targets, int32_t count, float *nodes)
        : targets_(targets), tournament_(nodes, count), count_(count) {
        for (int32_t i = 0; i < count; ++i) {
            negatives_ += steps[i] < 0.0f ? 1 : 0;
            below_one_ += targets[i] < 1.0f ? 1 : 0;
        }
    }

    // True when a fall chosen within the window is still running.
    bool any_negative() const { return negatives_ > 0; }

    // True when every target is 1.0 or more: both searches then answer 1.0 with no position.
    bool all_at_one() const { return below_one_ == 0; }

    // Smallest of 1.0 and all targets.
    float min_with_one() {
        if (below_one_ == 0) {
            return 1.0f;
        }
        return ready_tournament().min_with_one();
    }

    // The first position holding the smallest target below 1.0; ties go to the lowest position.
    WindowMin first_min_below_one() {
        if (below_one_ == 0) {
            return {1.0f, -1};
        }
        return ready_tournament().first_min_below_one();
    }

    // Position `position` changed from (old_step, old_target) to (step, target). A position past
    // the window (only a write_index set from outside can point there) is in neither question.
    void record(int32_t position, float old_step, float step, float old_target, float target) {
        if (static_cast<uint32_t>(position) >= static_cast<uint32_t>(count_)) {
            return;
        }
        negatives_ += (step < 0.0f ? 1 : 0) - (old_step < 0.0f ? 1 : 0);
        below_one_ += (target < 1.0f ? 1 : 0) - (old_target < 1.0f ? 1 : 0);
        if (built_) {
            tournament_.replace(position, target);
        }
    }

private:
    TargetTournament &ready_tournament() {
        if (!built_) {
            tournament_.build(targets_);
            built_ = true;
        }
        return tournament_;
    }

    const float *targets_;
    TargetTournament tournament_;
    int32_t count_;
    int32_t negatives_ = 0;
    int32_t below_one_ = 0;
    bool built_ = false;
};

}  // namespace tesk::dynamics
