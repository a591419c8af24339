// The outcome of the last call on a machine and its one-line text in the
// step response.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/FrameError.hpp"

namespace QzGameMachine::Bridge::Native {

struct NativeOutcome {
    struct initialized {
        bool operator==(const initialized&) const = default;
    };
    // The effects of the commit or the frame, in the order they were made.
    // A plain list, not a TransientEffects: a frame holds up to
    // maxFrameEffects, far more than one commit's 4080. The outcome line
    // never prints them.
    struct committed {
        std::vector<TransientEffect> effects;
        bool operator==(const committed&) const = default;
    };
    struct rejected {
        Error error;
        bool operator==(const rejected&) const = default;
    };
    // The tag byte of a command record that could not be decoded.
    struct invalidCommand {
        uint8_t tag;
        bool operator==(const invalidCommand&) const = default;
    };
    struct frameRejected {
        FrameError error;
        bool operator==(const frameRejected&) const = default;
    };

    using Value = std::variant<initialized, committed, rejected, invalidCommand, frameRejected>;

    template <AlternativeOf<Value> Alternative>
    NativeOutcome(Alternative alternative) : value(std::move(alternative)) {}

    bool operator==(const NativeOutcome&) const = default;

    Value value;
};

// The text form at precedence 0, laid out on one line.
std::string flatRepr(const Error& error);
std::string flatRepr(const FrameError& error);

// The text after "outcome " in a step response.
std::string renderOutcome(const NativeOutcome& outcome);

}  // namespace QzGameMachine::Bridge::Native
