// The host's side of a command record as a test writes it: a tag byte and
// seven body words for a machine command, following the record's table and
// packing rules, independent of the machine's decoder. Checks the decoder
// from the other side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/types/Command.hpp"

namespace QzGameMachine::TestSupport {

struct CommandRecord {
    uint8_t tag = 0;
    std::array<uint64_t, 7> words{};  // w1 … w7

    friend bool operator==(const CommandRecord&, const CommandRecord&) = default;
};

// The record of a command the decoder can produce; none for installMap and
// allMovement, which never travel as records. Unread words and bits are 0.
std::optional<CommandRecord> writeCommandRecord(const Command& command);

// The record with every bit the decoder does not read cleared, for a record
// the decoder accepts.
CommandRecord readBitsOf(const CommandRecord& record);

}  // namespace QzGameMachine::TestSupport
