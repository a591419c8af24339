// Identities, counters, revisions and clocks. None of them ever wraps: a step
// past 2^64 - 1 gives nothing (or an exhausted counter), and the caller turns
// that into its own refusal.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace QzGameMachine {

// Some (a + b) when the exact sum fits in 64 bits.
std::optional<uint64_t> checkedCounterAdd(uint64_t a, uint64_t b);

// A source of fresh 64-bit identities: either the next value to hand out, or
// exhausted once 2^64 - 1 has been handed out. It never restarts at 0.
struct CounterState {
    enum class Tag : uint8_t { next = 0, exhausted = 1 };

    struct Taken;

    Tag tag = Tag::next;
    uint64_t value = 0;  // the next value handed out; unused when exhausted

    static constexpr CounterState next(uint64_t n) { return CounterState{Tag::next, n}; }
    static constexpr CounterState exhausted() { return CounterState{Tag::exhausted, 0}; }

    constexpr bool isExhausted() const { return tag == Tag::exhausted; }

    static std::optional<Taken> tryTake(const CounterState& counter);

    friend constexpr bool operator==(const CounterState& a, const CounterState& b) {
        return a.tag == b.tag && (a.tag == Tag::exhausted || a.value == b.value);
    }
};

struct CounterState::Taken {
    uint64_t value = 0;
    CounterState counter;

    friend constexpr bool operator==(const Taken&, const Taken&) = default;
};

struct MachineEpoch {
    uint64_t value = 0;
    friend constexpr auto operator<=>(const MachineEpoch&, const MachineEpoch&) = default;
};

struct Revision {
    uint64_t value = 0;
    static std::optional<Revision> trySucc(Revision r);
    friend constexpr auto operator<=>(const Revision&, const Revision&) = default;
};

struct MapRevision {
    uint64_t value = 0;
    friend constexpr auto operator<=>(const MapRevision&, const MapRevision&) = default;
};

struct OccupantEpoch {
    uint64_t value = 0;
    friend constexpr auto operator<=>(const OccupantEpoch&, const OccupantEpoch&) = default;
};

struct ReservationSerial {
    uint64_t value = 0;
    friend constexpr auto operator<=>(const ReservationSerial&, const ReservationSerial&) = default;
};

struct PoseRevision {
    uint64_t value = 0;
    static std::optional<PoseRevision> trySucc(PoseRevision r);
    friend constexpr auto operator<=>(const PoseRevision&, const PoseRevision&) = default;
};

// Milliseconds of game time.
struct GameTime {
    uint64_t value = 0;
    static std::optional<GameTime> tryAdd(GameTime t, uint64_t deltaMs);
    friend constexpr auto operator<=>(const GameTime&, const GameTime&) = default;
};

// A span of host time in nanoseconds.
struct MonotonicDurationNs {
    uint64_t value = 0;
    // d for an active client; 6 * d, saturated at 2^64 - 1, for an idle one.
    static MonotonicDurationNs forIdle(MonotonicDurationNs d, bool idle);
    friend constexpr auto operator<=>(const MonotonicDurationNs&,
                                      const MonotonicDurationNs&) = default;
};

// A reading of the host's monotonic clock in nanoseconds.
struct MonotonicTimeNs {
    uint64_t value = 0;
    static std::optional<MonotonicTimeNs> tryAdd(MonotonicTimeNs t, MonotonicDurationNs d);
    friend constexpr auto operator<=>(const MonotonicTimeNs&, const MonotonicTimeNs&) = default;
};

// One occupant of one slot; a later occupant of the slot has another epoch.
struct ActorId {
    uint64_t slot = 0;
    OccupantEpoch occupantEpoch;
    friend constexpr bool operator==(const ActorId&, const ActorId&) = default;
};

// A pending client reservation of a slot.
struct ReservationToken {
    MachineEpoch machineEpoch;
    ActorId actor;
    ReservationSerial serial;
    friend constexpr bool operator==(const ReservationToken&, const ReservationToken&) = default;
};

// One installation of a map in one machine.
struct MapId {
    MachineEpoch machineEpoch;
    MapRevision revision;
    friend constexpr bool operator==(const MapId&, const MapId&) = default;
};

// The version of a versioned state; every request names one.
struct MachineVersion {
    MachineEpoch epoch;
    Revision revision;
    friend constexpr bool operator==(const MachineVersion&, const MachineVersion&) = default;
};

inline constexpr uint64_t maxDynamicEntitySlots = 120;

// An NPC or a capture-the-flag flag: entity number 0..119 and a generation
// taken from that number's counter.
struct DynamicEntityId {
    uint64_t index = 0;
    uint64_t generation = 0;
    friend constexpr bool operator==(const DynamicEntityId&, const DynamicEntityId&) = default;
};

// A counter as the state digest shows it: its next value, or "exhausted".
std::string repr(const CounterState& c, unsigned prec = 0);

// Records are never parenthesised, so prec does not change these texts.
std::string repr(const MachineEpoch& v, unsigned prec = 0);
std::string repr(const Revision& v, unsigned prec = 0);
std::string repr(const MapRevision& v, unsigned prec = 0);
std::string repr(const OccupantEpoch& v, unsigned prec = 0);
std::string repr(const ReservationSerial& v, unsigned prec = 0);
std::string repr(const GameTime& v, unsigned prec = 0);
std::string repr(const ActorId& v, unsigned prec = 0);
std::string repr(const ReservationToken& v, unsigned prec = 0);
std::string repr(const MapId& v, unsigned prec = 0);
std::string repr(const MachineVersion& v, unsigned prec = 0);

// The same texts appended to one being built (the state digest's bot lines).
void appendRepr(std::string& out, const OccupantEpoch& v);
void appendRepr(std::string& out, const GameTime& v);
void appendRepr(std::string& out, const ActorId& v);

}  // namespace QzGameMachine
