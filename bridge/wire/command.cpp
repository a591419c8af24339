/*
 * Turns typed commands into the record of a tag byte and seven words, and describes the commands
 * in a constant table. Both come from the same command structs: raw() and name() visit the variant
 * at run time, the table rows are built from its alternatives at compile time. The remaining
 * functions pack names, buttons and fire data into words for a command's fields.
 */
#include "bridge/wire/command.hpp"

#include <algorithm>
#include <tuple>

namespace qz_game_machine::wire_generated {

namespace {

template <typename Command>
constexpr size_t wordsWritten = std::tuple_size_v<decltype(std::declval<const Command&>().words())>;

template <typename Command>
constexpr CommandRow rowOf() {
    // The words a command writes are exactly the words its fields describe.
    static_assert(wordsWritten<Command> == word_count(Command::fields));
    // The record has seven words; a longer command would make the copy in raw() run past its end.
    static_assert(wordsWritten<Command> <= 7);
    return CommandRow{Command::opcode, Command::wire_name, Command::variant_name,
                      std::span<const WireField>(Command::fields)};
}

template <size_t... I>
constexpr auto tableOf(std::index_sequence<I...>) {
    // Row i describes variant alternative i, so a row can be found by the variant's index.
    return std::array<CommandRow, sizeof...(I)>{
        rowOf<std::variant_alternative_t<I, StepCommand::Value>>()...};
}

constexpr auto commandRows =
    tableOf(std::make_index_sequence<std::variant_size_v<StepCommand::Value>>{});
static_assert(commandRows.size() == 53);

}  // namespace

RawCommand StepCommand::raw() const {
    return std::visit(
        [](const auto& command) {
            using Command = std::decay_t<decltype(command)>;
            // The empty braces zero all seven words first, so those the command doesn't write stay
            // 0.
            RawCommand record{Command::opcode, {}};
            const auto words = command.words();
            std::copy(words.begin(), words.end(), record.words.begin());
            return record;
        },
        value);
}

std::string_view StepCommand::name() const {
    return std::visit(
        [](const auto& command) { return std::decay_t<decltype(command)>::wire_name; }, value);
}

std::span<const CommandRow> command_table() {
    // The view refers to a constant that lasts for the whole program, so callers may keep it.
    return commandRows;
}

namespace {

struct PackedName {
    uint64_t length = 0;
    std::array<uint64_t, 2> words{};
};

PackedName packed_name(std::span<const uint8_t> name) {
    PackedName packed;
    packed.length = std::min<size_t>(name.size(), 16);
    for (size_t i = 0; i < packed.length; ++i) {
        // Widening comes before the shift, which can reach 56 bits. Bytes 0x41, 0x42 give 0x4241;
        // byte 9 lands in words[1], shifted by 8.
        packed.words[i / 8] |= uint64_t{name[i]} << (8 * (i % 8));
    }
    return packed;
}

}  // namespace

StepCommand::SetDisplayName set_display_name(ActorId actor, std::span<const uint8_t> name) {
    const PackedName packed = packed_name(name);
    return StepCommand::SetDisplayName{.actor = actor,
                                       .length = packed.length,
                                       .bytes_0 = packed.words[0],
                                       .bytes_1 = packed.words[1]};
}

StepCommand::ActivateHuman activate_human(ActorId actor, uint64_t serial, uint64_t observed_ns,
                                          std::span<const uint8_t> name) {
    const PackedName packed = packed_name(name);
    return StepCommand::ActivateHuman{.actor = actor,
                                      .serial = serial,
                                      .observed_ns = observed_ns,
                                      .name_length = packed.length,
                                      .name_bytes_0 = packed.words[0],
                                      .name_bytes_1 = packed.words[1]};
}

uint64_t latch_flags(const LatchButtons& buttons) {
    // The position in this list is the bit number, so reordering it changes the wire format.
    // Forward and jump together give 1 + 16 = 17.
    const std::array<bool, 11> inOrder{
        buttons.forward, buttons.back,  buttons.left,       buttons.right,
        buttons.jump,    buttons.fire1, buttons.fire2,      buttons.fire3,
        buttons.kill,    buttons.ready, buttons.throw_soul,
    };
    uint64_t flags = 0;
    for (size_t bit = 0; bit < inOrder.size(); ++bit) {
        flags |= uint64_t{inOrder[bit]} << bit;
    }
    return flags;
}

uint64_t fire_metadata(int32_t sequence, std::optional<int64_t> rewind_time_ms) {
    // The sequence's own 32-bit pattern, never sign-extended.
    uint64_t metadata = static_cast<uint32_t>(sequence);
    // Bit 63 tells a rewind time of 0 from none at all. Sequence 5 with rewind time 2 gives
    // 0x8000000200000005.
    if (rewind_time_ms && *rewind_time_ms >= 0) {
        const uint64_t low31 = static_cast<uint64_t>(*rewind_time_ms) & 0x7FFFFFFFu;
        metadata |= (uint64_t{1} << 63) | (low31 << 32);
    }
    return metadata;
}

}  // namespace qz_game_machine::wire_generated
