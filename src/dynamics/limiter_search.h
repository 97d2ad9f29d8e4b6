// The look-ahead limiter's two questions about its window of A history entries (positions 0 to
// A - 1, in position order, not in order of arrival), each answered in constant time while
// exactly one position is overwritten per frame:
// - is any entry of step_history negative: a count of the negative entries;
// - which is the first position of the smallest target below 1.0 (ties to the lowest position),
//   and the smallest of 1.0 and all targets: a count of the entries below 1.0, which answers
//   "none" at once, and a tournament over the positions for the rest: O(log A) per overwrite
//   (a climb that mostly stops after a level or two) and O(1) per question.
//
// The four arrays of limiter_t are the limiter's whole state between calls (callers and tests may
// read and set them), so the search state is rebuilt from them at the start of every
// limiter_process call and is never trusted across calls. The counts cost one pass over A
// entries per call; the tournament is built only when a frame first asks it a question.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "simd/vec.h"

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

// One node of the tournament: the winning value of its subtree (its bits, low half) and the
// position holding it (high half), in one word so that a node moves and compares at once.
using TournamentNode = uint64_t;

// Nodes a tournament over `count` positions needs: nodes 1 to 2 x leaves - 1 (node 0 unused).
constexpr size_t tournament_nodes(int32_t count) {
    return 2 * static_cast<size_t>(tournament_leaves(count));
}

// A tournament over `count` positions: leaf i holds target i, or 1.0 when the target is not
// below 1.0 (such entries never answer either question; this also keeps NaN out of the
// comparisons). Every inner node takes its left child unless the right child's value is
// strictly smaller, so each node holds the first position, in position order, that holds its
// subtree's smallest value, and that value: the root answers both questions at once.
class TargetTournament {
public:
    TargetTournament(TournamentNode *nodes, int32_t count)
        : nodes_(nodes), leaves_(tournament_leaves(count)), count_(count) {}

    void build(const float *targets) {
        for (int32_t i = 0; i < leaves_; ++i) {
            nodes_[leaves_ + i] = node_of(i < count_ ? leaf_value(targets[i]) : 1.0f, i);
        }
        for (int32_t node = leaves_ - 1; node >= 1; --node) {
            nodes_[node] = winner(nodes_[2 * node], nodes_[2 * node + 1]);
        }
    }

    // Position `position` now holds `target`. The climb stops at the first node that stays as
    // it was: every node above it then keeps its inputs.
    void replace(int32_t position, float target) {
        int32_t node = leaves_ + position;
        const TournamentNode leaf = node_of(leaf_value(target), position);
        if (nodes_[node] == leaf) {
            return;
        }
        nodes_[node] = leaf;
        while (node > 1) {
            const int32_t left = node & ~1;
            const TournamentNode up = winner(nodes_[left], nodes_[left + 1]);
            node >>= 1;
            if (nodes_[node] == up) {
                return;
            }
            nodes_[node] = up;
        }
    }

    // Positions from .. from + count - 1 now hold 1.0 (or more). Each level above takes the
    // stretch of nodes over them at once, and the climb stops at the first level where none of
    // them changes.
    void retire(int32_t from, int32_t count) {
        int32_t low = leaves_ + from;
        int32_t high = low + count - 1;
        for (int32_t node = low; node <= high; ++node) {
            nodes_[node] = node_of(1.0f, node - leaves_);
        }
        while (low > 1) {
            low >>= 1;
            high >>= 1;
            bool changed = false;
            for (int32_t node = low; node <= high; ++node) {
                const TournamentNode up = winner(nodes_[2 * node], nodes_[2 * node + 1]);
                changed = changed || nodes_[node] != up;
                nodes_[node] = up;
            }
            if (!changed) {
                return;
            }
        }
    }

    // The smallest of 1.0 and all targets.
    float min_with_one() const { return value_of(nodes_[1]); }

    // The first position holding the smallest target below 1.0, or {1.0, -1}.
    WindowMin first_min_below_one() const {
        const TournamentNode root = nodes_[1];
        if (!(value_of(root) < 1.0f)) {
            return {1.0f, -1};
        }
        return {value_of(root), position_of(root)};
    }

private:
    static TournamentNode node_of(float value, int32_t position) {
        return std::bit_cast<uint32_t>(value) |
               (static_cast<uint64_t>(static_cast<uint32_t>(position)) << 32);
    }
    static float value_of(TournamentNode node) {
        return std::bit_cast<float>(static_cast<uint32_t>(node));
    }
    static int32_t position_of(TournamentNode node) { return static_cast<int32_t>(node >> 32); }
    static float leaf_value(float target) { return target < 1.0f ? target : 1.0f; }
    static TournamentNode winner(TournamentNode left, TournamentNode right) {
        return value_of(right) < value_of(left) ? right : left;
    }

    TournamentNode *nodes_;
    int32_t leaves_;
    int32_t count_;
};

// Both questions over the window of one limiter during one limiter_process call. Built from the
// histories as they stand; `record` must then be told of every overwrite.
class LimiterWindow {
    // Set bits of a four-lane mask.
    static constexpr int32_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

public:
    LimiterWindow(const float *steps, const float *targets, int32_t count, TournamentNode *nodes)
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

    // No fall running and only 1.0 pending (both counts are never negative).
    bool nothing_pending() const { return (negatives_ | below_one_) == 0; }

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

    // Quiet frames at positions from .. from + count - 1 (inside the window, in order) record
    // the target 1.0. Four positions at a time; the tournament then takes the stretch between
    // the first and the last target that was below 1.0 at once.
    void retire_targets(float *targets, int32_t from, int32_t count) {
        using simd::native::F32x4;
        const F32x4 one = F32x4::splat(1.0f);
        float *t = targets + from;
        int32_t low = count;
        int32_t high = -1;
        int32_t j = 0;
        for (; count - j >= F32x4::kLanes; j += F32x4::kLanes) {
            const uint32_t below = lane_bits(greater(one, F32x4::load(t + j)));
            if (below != 0) {
                below_one_ -= kLanesSet[below];
                low = std::min(low, j + std::countr_zero(below));
                high = j + std::bit_width(below) - 1;
            }
            store(t + j, one);
        }
        for (; j < count; ++j) {
            if (t[j] < 1.0f) {
                --below_one_;
                low = std::min(low, j);
                high = j;
            }
            t[j] = 1.0f;
        }
        if (built_ && high >= low) {
            tournament_.retire(from + low, high - low + 1);
        }
    }

    // Quiet frames while a fall is running record a step of 0, from position `from` on (inside
    // the window, at most `count` positions): up to and including the frame that overwrites the
    // last negative step, after which no fall is running. Returns how many frames that is.
    // Needs a fall running.
    int32_t retire_falls(float *steps, int32_t from, int32_t count) {
        using simd::native::F32x4;
        const F32x4 zero = F32x4::splat(0.0f);
        float *s = steps + from;
        int32_t j = 0;
        for (; count - j >= F32x4::kLanes; j += F32x4::kLanes) {
            const uint32_t negative = lane_bits(greater(zero, F32x4::load(s + j)));
            if (kLanesSet[negative] >= negatives_) {
                break;
            }
            negatives_ -= kLanesSet[negative];
            store(s + j, zero);
        }
        for (; j < count; ++j) {
            const bool negative = s[j] < 0.0f;
            s[j] = 0.0f;
            if (negative && --negatives_ == 0) {
                return j + 1;
            }
        }
        return count;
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
