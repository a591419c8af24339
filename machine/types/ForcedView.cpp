/*
 * Steps view revisions, decides whether a client's sequence number acknowledges a lock, and
 * renders revisions and ids as record texts.
 */
#include "machine/types/ForcedView.hpp"

#include <limits>

#include "machine/base/Text.hpp"

namespace QzGameMachine {

std::optional<ViewRevision> ViewRevision::trySucc(ViewRevision r) {
    if (r.value == std::numeric_limits<uint64_t>::max()) {
        return std::nullopt;
    }
    return ViewRevision{r.value + 1};
}

bool ClientForcedViewLock::acknowledgedBy(const ClientForcedViewLock& lock, int64_t sequence) {
    // A lock without a published sequence is acknowledged by no number. The comparison is strict:
    // published at 40, 41 acknowledges and 40 does not.
    return lock.publishedAt.has_value() && *lock.publishedAt < sequence;
}

std::string repr(const ViewRevision& r, unsigned /*prec*/) {
    return Text::record({{"value", Text::nat(r.value)}});
}

std::string repr(const ForcedViewId& id, unsigned /*prec*/) {
    return Text::record({
        {"machineEpoch", repr(id.machineEpoch)},
        {"map", repr(id.map)},
        {"actor", repr(id.actor)},
        {"revision", repr(id.revision)},
    });
}

}  // namespace QzGameMachine
