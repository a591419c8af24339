/*
 * Turns an outcome into its one-line text by visiting the variant with one overload per
 * alternative. The two error alternatives go through flatRepr, which flattens the error's printed
 * form so that it cannot break the line.
 */
#include "machine/bridge/NativeOutcome.hpp"

#include "machine/base/Text.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

struct OutcomeText {
    std::string operator()(const NativeOutcome::initialized&) const { return "initialized"; }
    std::string operator()(const NativeOutcome::committed&) const { return "committed"; }
    std::string operator()(const NativeOutcome::rejected& o) const {
        return "rejected " + flatRepr(o.error);
    }
    std::string operator()(const NativeOutcome::invalidCommand& o) const {
        // The tag is printed as a decimal number, so tag 254 gives "invalid-command 254".
        return "invalid-command " + Text::nat(o.tag);
    }
    std::string operator()(const NativeOutcome::frameRejected& o) const {
        return "frame-rejected " + flatRepr(o.error);
    }
};

}  // namespace

std::string flatRepr(const Error& error) {
    return Text::flat(repr(error, 0));
}

std::string flatRepr(const FrameError& error) {
    return Text::flat(repr(error, 0));
}

std::string renderOutcome(const NativeOutcome& outcome) {
    return std::visit(OutcomeText{}, outcome.value);
}

}  // namespace QzGameMachine::Bridge::Native
