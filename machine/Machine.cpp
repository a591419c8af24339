#include "machine/Machine.hpp"

namespace QzGameMachine::Machine {

std::expected<VersionedState, Error> init(MachineEpoch epoch, const Rules& rules,
                                          MonotonicDurationNs clientTimeout, uint64_t seed) {
    VersionedState state{Core::initial(rules, clientTimeout, seed), epoch, Revision{0}};
    if (!VersionedState::wellFormed(state))
        return std::unexpected(Error::invalidState{});
    return state;
}

}  // namespace QzGameMachine::Machine
