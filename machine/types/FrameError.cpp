/*
 * Renders a refused frame as text by visiting the variant with one overload per alternative, each
 * passing its constructor name and arguments to Text::constructor.
 */
#include "machine/types/FrameError.hpp"

#include "machine/base/Text.hpp"

namespace QzGameMachine {

namespace {

// Carries the caller's precedence into the overloads, as std::visit passes only the alternative.
// There is no catch-all overload, so a new FrameError alternative fails to compile until it gets
// one.
struct FrameErrorText {
    unsigned prec;

    std::string operator()(const FrameError::machine& e) const {
        // The inner error gets argPrec rather than prec, because it stands as an argument whatever
        // surrounds the outer text.
        return Text::constructor("QzGameMachine.FrameError.machine", {repr(e.error, Text::argPrec)},
                                 prec);
    }
    std::string operator()(const FrameError::wrongEpoch& e) const {
        return Text::constructor(
            "QzGameMachine.FrameError.wrongEpoch",
            {repr(e.machineEpoch, Text::argPrec), repr(e.frameEpoch, Text::argPrec)}, prec);
    }
    std::string operator()(const FrameError::staleTick& e) const {
        return Text::constructor("QzGameMachine.FrameError.staleTick",
                                 {Text::nat(e.lastAcceptedTick), Text::nat(e.frameTick)}, prec);
    }
    std::string operator()(const FrameError::invalidDelta& e) const {
        return Text::constructor("QzGameMachine.FrameError.invalidDelta", {Text::nat(e.deltaMs)},
                                 prec);
    }
    std::string operator()(const FrameError::effectBudgetExhausted&) const {
        return Text::constructor("QzGameMachine.FrameError.effectBudgetExhausted", {}, prec);
    }
};

}  // namespace

std::string repr(const FrameError& error, unsigned prec) {
    return std::visit(FrameErrorText{prec}, error.value);
}

}  // namespace QzGameMachine
