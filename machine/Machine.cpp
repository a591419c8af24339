#include "machine/Machine.hpp"

namespace QzGameMachine::Machine {

std::expected<VersionedState, Error> init(MachineEpoch epoch, const Rules& rules,
                                          MonotonicDurationNs clientTimeout, uint64_t seed) {
    std::optional<VersionedState> state =
        VersionedState::tryChecked(Core::initial(rules, clientTimeout, seed), epoch, Revision{0});
    if (!state)
        return std::unexpected(Error::invalidState{});
    return std::move(*state);
}

}  // namespace QzGameMachine::Machine
