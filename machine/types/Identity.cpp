/*
 * Steps 64-bit counters, revisions and clocks without wrapping, and writes identities as text.
 * Successors and sums go through checkedCounterAdd and pass its empty result on, except that
 * tryTake turns it into an exhausted counter; the idle stretch does its own checked multiplication
 * and saturates instead. On the text side, single-number types share one record with a field
 * called value, and composite types nest the texts of their parts. The stepping functions leave
 * their input untouched, so the new state exists only in what they return.
 */
#include "machine/types/Identity.hpp"

#include "machine/base/Text.hpp"

namespace QzGameMachine {

std::optional<uint64_t> checkedCounterAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return std::nullopt;
    }
    return sum;
}

// The counter passed in is not changed, so the caller has to store the returned counter before the
// next take, or the same value is handed out twice.
std::optional<CounterState::Taken> CounterState::tryTake(const CounterState& counter) {
    if (counter.isExhausted()) {
        return std::nullopt;
    }
    const uint64_t n = counter.value;
    // At n = 2^64 - 1 the addition gives nothing, yet n itself is still handed out, paired with an
    // exhausted counter; at n = 7 the result is 7 with next(8).
    const std::optional<uint64_t> following = checkedCounterAdd(n, 1);
    return Taken{n, following ? next(*following) : exhausted()};
}

std::optional<Revision> Revision::trySucc(Revision r) {
    const std::optional<uint64_t> n = checkedCounterAdd(r.value, 1);
    if (!n) {
        return std::nullopt;
    }
    return Revision{*n};
}

std::optional<PoseRevision> PoseRevision::trySucc(PoseRevision r) {
    const std::optional<uint64_t> n = checkedCounterAdd(r.value, 1);
    if (!n) {
        return std::nullopt;
    }
    return PoseRevision{*n};
}

std::optional<GameTime> GameTime::tryAdd(GameTime t, uint64_t deltaMs) {
    const std::optional<uint64_t> sum = checkedCounterAdd(t.value, deltaMs);
    if (!sum) {
        return std::nullopt;
    }
    return GameTime{*sum};
}

MonotonicDurationNs MonotonicDurationNs::forIdle(MonotonicDurationNs d, bool idle) {
    if (!idle) {
        return d;
    }
    uint64_t stretchedNs = 0;
    // A stretch that does not fit becomes the longest span instead of wrapping to a short one: 10
    // gives 60, while 2^62 gives 2^64 - 1.
    if (__builtin_mul_overflow(d.value, uint64_t{6}, &stretchedNs)) {
        return MonotonicDurationNs{UINT64_MAX};
    }
    return MonotonicDurationNs{stretchedNs};
}

std::optional<MonotonicTimeNs> MonotonicTimeNs::tryAdd(MonotonicTimeNs t, MonotonicDurationNs d) {
    const std::optional<uint64_t> sum = checkedCounterAdd(t.value, d.value);
    if (!sum) {
        return std::nullopt;
    }
    return MonotonicTimeNs{*sum};
}

namespace {

void appendValueRecord(std::string& out, uint64_t value) {
    Text::RecordAppender record(out);
    Text::appendNat(record.field("value"), value);
    record.close();
}

std::string valueRecord(uint64_t value) {
    std::string text;
    appendValueRecord(text, value);
    return text;
}

}  // namespace

std::string repr(const CounterState& c, unsigned) {
    return c.isExhausted() ? std::string("exhausted") : Text::nat(c.value);
}

std::string repr(const MachineEpoch& v, unsigned) {
    return valueRecord(v.value);
}
std::string repr(const Revision& v, unsigned) {
    return valueRecord(v.value);
}
std::string repr(const MapRevision& v, unsigned) {
    return valueRecord(v.value);
}
std::string repr(const OccupantEpoch& v, unsigned) {
    return valueRecord(v.value);
}
std::string repr(const ReservationSerial& v, unsigned) {
    return valueRecord(v.value);
}
std::string repr(const GameTime& v, unsigned) {
    return valueRecord(v.value);
}

std::string repr(const ActorId& v, unsigned) {
    std::string text;
    // Going through appendRepr keeps this text identical to the one appended to a larger text.
    appendRepr(text, v);
    return text;
}

std::string repr(const ReservationToken& v, unsigned) {
    return Text::record({{"machineEpoch", repr(v.machineEpoch)},
                         {"actor", repr(v.actor)},
                         {"serial", repr(v.serial)}});
}

std::string repr(const MapId& v, unsigned) {
    return Text::record({{"machineEpoch", repr(v.machineEpoch)}, {"revision", repr(v.revision)}});
}

std::string repr(const MachineVersion& v, unsigned) {
    return Text::record({{"epoch", repr(v.epoch)}, {"revision", repr(v.revision)}});
}

void appendRepr(std::string& out, const OccupantEpoch& v) {
    appendValueRecord(out, v.value);
}

void appendRepr(std::string& out, const GameTime& v) {
    appendValueRecord(out, v.value);
}

void appendRepr(std::string& out, const ActorId& v) {
    Text::RecordAppender record(out);
    Text::appendNat(record.field("slot"), v.slot);
    appendRepr(record.field("occupantEpoch"), v.occupantEpoch);
    record.close();
}

}  // namespace QzGameMachine
