// The look-ahead limiter's two questions about its window of A history entries (positions 0 to
// A - 1), each answered in constant time while the positions are overwritten one after another,
// oldest first:
// - is any entry of step_history negative: a count of the negative entries;
// - which is the first position (in position order, not in order of arrival) of the smallest
//   target below 1.0, and the smallest of 1.0 and all targets: a count of the entries below 1.0,
//   which answers "none" at once, and for the rest a queue of the targets that can still be the
//   smallest, oldest first (a sliding-window minimum).
//
// The four arrays of limiter_t are the limiter's whole state between calls (callers and tests may
// read and set them), so the search state is rebuilt from them at the start of every
// limiter_process call and is never trusted across calls. The counts cost one pass over A
// entries per call; the queue is built only when a frame first asks it a question.
#pragma once

#include <bit>
#include <cstdint>

#include "simd/vec.h"

namespace tesk::dynamics {

struct WindowMin {
    float value;
    int32_t index;  // -1 when no entry is below 1.0
};

// One entry of the queue: a target's bits (low half) and its position (high half).
using QueueEntry = uint64_t;

// The targets below 1.0 that can still be the window's smallest, oldest first, in a ring of A
// entries. A new target removes every newer entry above it first: those leave the window before
// it and can never be the smallest again. So the values rise (never strictly fall) from the
// oldest entry to the newest, every entry holding the window's smallest value is in the queue,
// and they come first. Entries at or above 1.0 (NaN too) never enter: they answer neither
// question. Positions leave in the order they entered, the oldest first.
class TargetQueue {
public:
    TargetQueue(QueueEntry *ring, int32_t capacity) : ring_(ring), capacity_(capacity) {}

    // The window's targets, oldest first from position `oldest`.
    void build(const float *targets, int32_t oldest) {
        head_ = 0;
        size_ = 0;
        for (int32_t k = 0, at = oldest; k < capacity_; ++k, at = at + 1 < capacity_ ? at + 1 : 0) {
            enter(targets[at], at);
        }
    }

    // Position `position`, the newest, now holds `target`.
    void enter(float target, int32_t position) {
        if (!(target < 1.0f)) {
            return;
        }
        while (size_ > 0 && value_of(ring_[slot(size_ - 1)]) > target) {
            --size_;
        }
        ring_[slot(size_)] = entry_of(target, position);
        ++size_;
    }

    // Position `position`, the oldest, is overwritten.
    void leave(int32_t position) {
        if (size_ > 0 && position_of(ring_[head_]) == position) {
            pop_oldest();
        }
    }

    // Positions from .. from + count - 1, the oldest count, are overwritten.
    void leave(int32_t from, int32_t count) {
        while (size_ > 0 && static_cast<uint32_t>(position_of(ring_[head_]) - from) <
                                static_cast<uint32_t>(count)) {
            pop_oldest();
        }
    }

    // The smallest of 1.0 and all targets, as the first position holding it has it (-0.0 and
    // +0.0 are equal, and the first wins).
    float min_with_one() const { return first_min_below_one().value; }

    // The first position holding the smallest target below 1.0, or {1.0, -1}. The entries of
    // that value lead the queue, in order of arrival: positions rise along them but for at most
    // one step back to position 0, where the lowest then is.
    WindowMin first_min_below_one() const {
        if (size_ == 0) {
            return {1.0f, -1};
        }
        const QueueEntry first = ring_[head_];
        const float value = value_of(first);
        int32_t lowest = position_of(first);
        for (int32_t k = 1; k < size_; ++k) {
            const QueueEntry e = ring_[slot(k)];
            if (!(value_of(e) == value)) {
                break;
            }
            if (position_of(e) < lowest) {
                return {value_of(e), position_of(e)};
            }
        }
        return {value, lowest};
    }

private:
    static QueueEntry entry_of(float value, int32_t position) {
        return std::bit_cast<uint32_t>(value) |
               (static_cast<uint64_t>(static_cast<uint32_t>(position)) << 32);
    }
    static float value_of(QueueEntry e) { return std::bit_cast<float>(static_cast<uint32_t>(e)); }
    static int32_t position_of(QueueEntry e) { return static_cast<int32_t>(e >> 32); }

    int32_t slot(int32_t k) const {
        const int32_t at = head_ + k;
        return at < capacity_ ? at : at - capacity_;
    }
    void pop_oldest() {
        head_ = head_ + 1 < capacity_ ? head_ + 1 : 0;
        --size_;
    }

    QueueEntry *ring_;
    int32_t capacity_;
    int32_t head_ = 0;
    int32_t size_ = 0;
};

// Both questions over the window of one limiter during one limiter_process call. Built from the
// histories as they stand; every overwrite must then be told, in the order of the positions.
class LimiterWindow {
    // Set bits of a four-lane mask.
    static constexpr int32_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

public:
    LimiterWindow(const float *steps, const float *targets, int32_t count, QueueEntry *ring)
        : targets_(targets), queue_(ring, count), count_(count) {
        using simd::native::F32x4;
        using simd::native::I32x4;
        const F32x4 zero = F32x4::splat(0.0f);
        const F32x4 one = F32x4::splat(1.0f);
        // Each lane counts down by one (a set mask is -1) per entry it finds.
        I32x4 negative_lanes = I32x4::splat(0);
        I32x4 below_lanes = I32x4::splat(0);
        int32_t i = 0;
        for (; count - i >= F32x4::kLanes; i += F32x4::kLanes) {
            negative_lanes = negative_lanes + greater(zero, F32x4::load(steps + i));
            below_lanes = below_lanes + greater(one, F32x4::load(targets + i));
        }
        int32_t lanes[2][F32x4::kLanes];
        store(lanes[0], negative_lanes);
        store(lanes[1], below_lanes);
        for (int32_t k = 0; k < F32x4::kLanes; ++k) {
            negatives_ -= lanes[0][k];
            below_one_ -= lanes[1][k];
        }
        for (; i < count; ++i) {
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

    // The questions of the frame about to write position p (past the window only at a write
    // position set from outside, whose next position is then the oldest).

    // Smallest of 1.0 and all targets.
    float min_with_one(int32_t p) {
        if (below_one_ == 0) {
            return 1.0f;
        }
        return ready_queue(p).min_with_one();
    }

    // The first position holding the smallest target below 1.0; ties go to the lowest position.
    WindowMin first_min_below_one(int32_t p) {
        if (below_one_ == 0) {
            return {1.0f, -1};
        }
        return ready_queue(p).first_min_below_one();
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
            queue_.leave(position);
            queue_.enter(target, position);
        }
    }

    // Quiet frames at positions from .. from + count - 1 (inside the window, the next ones to be
    // overwritten, in order) record the target 1.0. Four positions at a time.
    void retire_targets(float *targets, int32_t from, int32_t count) {
        using simd::native::F32x4;
        const F32x4 one = F32x4::splat(1.0f);
        float *t = targets + from;
        int32_t below = 0;
        int32_t j = 0;
        for (; count - j >= F32x4::kLanes; j += F32x4::kLanes) {
            below += kLanesSet[lane_bits(greater(one, F32x4::load(t + j)))];
            store(t + j, one);
        }
        for (; j < count; ++j) {
            below += t[j] < 1.0f ? 1 : 0;
            t[j] = 1.0f;
        }
        below_one_ -= below;
        if (built_ && below > 0) {
            queue_.leave(from, count);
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
            const int32_t negative = kLanesSet[lane_bits(greater(zero, F32x4::load(s + j)))];
            if (negative >= negatives_) {
                break;
            }
            negatives_ -= negative;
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
    TargetQueue &ready_queue(int32_t p) {
        if (!built_) {
            const bool inside = static_cast<uint32_t>(p) < static_cast<uint32_t>(count_);
            queue_.build(targets_, inside ? p : (p + 1) % count_);
            built_ = true;
        }
        return queue_;
    }

    const float *targets_;
    TargetQueue queue_;
    int32_t count_;
    int32_t negatives_ = 0;
    int32_t below_one_ = 0;
    bool built_ = false;
};

}  // namespace tesk::dynamics
