// Why a whole frame was refused. The alternatives are in tag order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

struct FrameError {
    // A command of the frame was refused and the frame cannot go on.
    struct machine {
        Error error;
        bool operator==(const machine&) const = default;
    };
    struct wrongEpoch {
        MachineEpoch machineEpoch;
        MachineEpoch frameEpoch;
        bool operator==(const wrongEpoch&) const = default;
    };
    // Built by the interface, before the frame runs.
    struct staleTick {
        uint64_t lastAcceptedTick;
        uint64_t frameTick;
        bool operator==(const staleTick&) const = default;
    };
    struct invalidDelta {
        uint64_t deltaMs;
        bool operator==(const invalidDelta&) const = default;
    };
    struct effectBudgetExhausted {
        bool operator==(const effectBudgetExhausted&) const = default;
    };

    using Value = std::variant<machine, wrongEpoch, staleTick, invalidDelta, effectBudgetExhausted>;

    template <AlternativeOf<Value> Alternative>
    FrameError(Alternative alternative) : value(std::move(alternative)) {}

    uint8_t tag() const { return static_cast<uint8_t>(value.index()); }

    bool operator==(const FrameError&) const = default;

    Value value;
};

// The text form; the wrapped error of `machine` stands at argument precedence
// and is therefore always parenthesised, also without arguments.
std::string repr(const FrameError& error, unsigned prec = 0);

}  // namespace QzGameMachine
