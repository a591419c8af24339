// The command record: every state change the host asks of the machine is one
// of these 53 commands, sent as a tag byte and seven 64-bit words. The
// commands stand in the order of the machine's command table; each carries
// its opcode, wire name and field description beside its fields, and writes
// its fields into the words in field order (an actor takes two words, slot
// first). Words a command does not use are 0.
// The commands are generated from the machine's command schema
// (tools/wire_tables.cpp); tests/bridge/SchemaCheckTest.cpp holds what it
// wrote against that schema, CommandDecodeCheckTest.cpp and
// CommandRoundTripCheckTest.cpp the records against the machine's decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "bridge/actor_id.hpp"
#include "bridge/wire/enums.hpp"
#include "bridge/wire/fields.hpp"

namespace qz_game_machine::wire_generated {

// The record as `qz_game_machine_step` takes it: words[0] is w1.
struct RawCommand {
    uint8_t tag = 0;
    std::array<uint64_t, 7> words{};

    friend constexpr bool operator==(const RawCommand&, const RawCommand&) = default;
};

class StepCommand {
  public:
    // One struct per command (opcode, wire name, variant name, fields, the
    // members and the words they write), then `Value`, their variant in
    // table order: written by the build from the machine's command schema.
#include "bridge/wire/command_structs.inc"

    template <typename Command>
        requires std::is_constructible_v<Value, Command>
    StepCommand(Command command) : value(std::move(command)) {}

    // The tag byte (the opcode) and the seven words.
    RawCommand raw() const;
    // The command's wire name, for the driver's messages.
    std::string_view name() const;

    bool operator==(const StepCommand&) const = default;

    Value value;
};

// One row of the host's command table.
struct CommandRow {
    uint8_t opcode = 0;
    std::string_view wire_name;
    std::string_view variant_name;
    std::span<const WireField> fields;
};

// The 53 rows in the order of `StepCommand::Value`.
std::span<const CommandRow> command_table();

// A display name as set-display-name carries it: cut to 16 bytes, packed
// little-endian into two words (byte 0 in the lowest bits), unused bytes 0.
StepCommand::SetDisplayName set_display_name(ActorId actor, std::span<const uint8_t> name);

// An activation that names the newcomer, the name packed as set-display-name
// packs it.
StepCommand::ActivateHuman activate_human(ActorId actor, uint64_t serial, uint64_t observed_ns,
                                          std::span<const uint8_t> name);

// The eleven buttons of one client input.
struct LatchButtons {
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool kill = false;
    bool ready = false;
    bool throw_soul = false;
};

// latch-player-input's `flags`: the buttons as bits 0 to 10 in the order
// above (which is not the order of the machine's own input record).
uint64_t latch_flags(const LatchButtons& buttons);

// latch-player-input's `fire_metadata`: the sequence's 32-bit pattern in bits
// 0 to 31; a rewind time that is present and not negative sets bit 63 and
// puts its low 31 bits in bits 32 to 62.
uint64_t fire_metadata(int32_t sequence, std::optional<int64_t> rewind_time_ms);

}  // namespace qz_game_machine::wire_generated
