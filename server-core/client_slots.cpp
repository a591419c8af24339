/*
 * Keeps two views of the same connections in step: the slot table, which owns each client's
 * record, and a map from address to slot, which spares a scan of the table. Connecting fills both
 * and dropping clears both, so a lookup by address leads to an occupied slot.
 */
#include "server-core/client_slots.hpp"

#include <cstdio>
#include <cstdlib>

namespace qz_server_core {

namespace {

// Slot numbers come from a PlayerIndex or a checked bound; anything else is a
// caller's bug and must not index past the table.
void require_slot(std::uint8_t slot) {
    if (slot >= MAX_PLAYERS) {
        std::fputs("qz-server client slot out of range\n", stderr);
        std::abort();
    }
}

}  // namespace

std::string debug(InvalidPlayerIndex error) {
    return "InvalidPlayerIndex(" + std::to_string(error.value) + ")";
}

std::expected<PlayerIndex, InvalidPlayerIndex> PlayerIndex::from(std::uint16_t value) {
    // The check comes before the narrowing to eight bits: 256 would otherwise wrap to 0 and pass
    // as a valid slot.
    if (value >= MAX_PLAYERS) return std::unexpected(InvalidPlayerIndex{value});
    return PlayerIndex(static_cast<std::uint8_t>(value));
}

const char* debug(DropReason reason) {
    switch (reason) {
        case DropReason::Error:
            return "Error";
        case DropReason::Quit:
            return "Quit";
        case DropReason::Timeout:
            return "Timeout";
        case DropReason::Kick:
            return "Kick";
    }
    return "Error";
}

std::optional<std::uint8_t> ClientSlots::connected_slot(const SocketAddress& address) const {
    const auto found = by_address_.find(address);
    if (found == by_address_.end()) return std::nullopt;
    return found->second;
}

bool ClientSlots::connect_human_at(const SocketAddress& address, std::uint8_t slot, Instant now,
                                   Duration timeout) {
    require_slot(slot);
    if (connected_slot(address)) return false;
    if (entries_[slot]) return false;
    // The values follow the member order of HumanClient, and several neighbours are Instants, so a
    // swap would still compile. With now at 10 s and a timeout of 5 s, timeout_at is 15 s and both
    // pacing clocks start at 10 s.
    entries_[slot] =
        HumanClient{address, now.plus(timeout), now, now, false, now, std::nullopt, false};
    by_address_.emplace(address, slot);
    return true;
}

std::optional<DroppedHuman> ClientSlots::drop_human(std::uint8_t slot, DropReason reason) {
    require_slot(slot);
    if (!entries_[slot]) return std::nullopt;
    DroppedHuman dropped{std::move(*entries_[slot]), reason, slot};
    entries_[slot].reset();
    // The table entry is already empty here, so the key comes from the moved-out record.
    by_address_.erase(dropped.client.address);
    return dropped;
}

std::size_t ClientSlots::human_count() const {
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        if (entry) ++count;
    }
    return count;
}

const std::optional<HumanClient>& ClientSlots::entry(std::uint8_t slot) const {
    require_slot(slot);
    return entries_[slot];
}

// Meant for changes in place: emptying the entry or altering its address through this reference
// would leave by_address_ stale.
std::optional<HumanClient>& ClientSlots::entry(std::uint8_t slot) {
    require_slot(slot);
    return entries_[slot];
}

}  // namespace qz_server_core
