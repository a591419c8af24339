// The machine's side of a host command record: a tag byte and seven 64-bit
// body words, decoded into one Command or refused as a whole.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/types/Command.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Bridge::Native {

// The body words w1 … w7 at indices 0 … 6.
using CommandWords = std::array<uint64_t, 7>;

// The command a record names, or none when any check of its tag's row
// fails. machineEpoch is the current state's epoch; it goes into every
// identity that carries an epoch (reservation tokens, forced views, maps).
// Never builds installMap or allMovement. One switch on the tag, no table.
std::optional<Command> tryCommandOfRaw(uint64_t machineEpoch, uint8_t tag,
                                       const CommandWords& words);

// A slot word below 8.
std::optional<uint64_t> trySlotOfRaw(uint64_t word);
// An actor from its slot word (below 8) and any occupant epoch.
std::optional<ActorId> tryActorOfRaw(uint64_t slotWord, uint64_t epochWord);
// Rule keys 0 to 38 except 37 (bot-inaccuracy), which no record may change.
std::optional<RuleKey> tryRuleKeyOfRaw(uint64_t word);
// The word's eight bytes, least significant first.
std::array<uint8_t, 8> bytesOfWord(uint64_t word);

}  // namespace QzGameMachine::Bridge::Native
