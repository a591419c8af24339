// Forced views: a view direction the machine sets for a player itself (spawn,
// respawn, promotion from spectating, a runtime trigger), tracked until the
// host and then the client have taken it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "machine/types/Body.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Numbers the forced views of one actor; a new actor starts at 0, so its
// first forced view carries revision 1.
struct ViewRevision {
    uint64_t value = 0;

    // Never wraps: nothing at 2^64 - 1.
    static std::optional<ViewRevision> trySucc(ViewRevision r);

    friend constexpr auto operator<=>(const ViewRevision&, const ViewRevision&) = default;
};

// Binds one forced view to one machine, one map installation, one actor
// occupancy and one view revision.
struct ForcedViewId {
    MachineEpoch machineEpoch;
    MapId map;
    ActorId actor;
    ViewRevision revision;

    friend constexpr bool operator==(const ForcedViewId&, const ForcedViewId&) = default;
};

// A forced view as handed to the host.
struct ForcedViewDelivery {
    ForcedViewId id;
    View view;

    friend constexpr bool operator==(const ForcedViewDelivery&,
                                     const ForcedViewDelivery&) = default;
};

// A forced view the host has taken over and that now holds the client.
struct ClientForcedViewLock {
    ForcedViewDelivery delivery;
    // The client input sequence number at which the host published the view.
    std::optional<int64_t> publishedAt;

    // True once the client acknowledged with a sequence number beyond the one
    // the view was published at.
    static bool acknowledgedBy(const ClientForcedViewLock& lock, int64_t sequence);

    friend constexpr bool operator==(const ClientForcedViewLock&,
                                     const ClientForcedViewLock&) = default;
};

// The forced-view record of one actor.
struct ForcedViewState {
    std::optional<ForcedViewDelivery> pending;       // not yet acknowledged by the host
    std::optional<ClientForcedViewLock> clientLock;  // not yet acknowledged by the client
    ViewRevision viewRevision;                       // of the actor's latest forced view

    friend constexpr bool operator==(const ForcedViewState&, const ForcedViewState&) = default;
};

// "{ value := 4 }"
std::string repr(const ViewRevision& r, unsigned prec = 0);
// One line, never parenthesised, also as an argument of an error.
std::string repr(const ForcedViewId& id, unsigned prec = 0);

}  // namespace QzGameMachine
