// The configuration record a machine is created from: 43 little-endian
// 64-bit words (epoch, client timeout, seed, then the rules), checked word
// by word. A refusal says nothing about which word failed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "machine/bridge/NativeMachine.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Bridge::Native {

inline constexpr std::size_t configWordCount = 43;

using ConfigWords = std::array<uint64_t, configWordCount>;
// Words 3 to 42 of the record, the ones that become the rules.
using ConfigRuleWords = std::span<const uint64_t, configWordCount - 3>;

// The record's byte count: eight for every row of the configuration schema,
// which has configWordCount rows.
std::size_t configRecordBytes();

// The words of a record of exactly configRecordBytes() bytes.
std::optional<ConfigWords> tryDecodeConfigWords(std::span<const uint8_t> bytes);

// The mode numbered raw, 0 to 7.
std::optional<QzGamelogicModel::RespawnMode> tryRespawnModeOfRaw(uint64_t raw);

// 1 to 32767.
std::optional<int16_t> tryPlayerRadiusOfRaw(uint64_t raw);

// The rules of words 3 to 42, each word checked by its rule key (the shaft
// range, which has none, as a non-zero stable single pattern); the item
// radius is the default 512.
std::optional<Rules> tryRulesOfRaw(ConfigRuleWords words);

// The fresh machine of the words, or none when a word is refused or the
// machine refuses the first state.
std::optional<NativeMachine> tryNewMachine(const ConfigWords& words);

// The managed constructor behind the creation export.
std::optional<NativeMachine> machineNewManaged(std::span<const uint8_t> bytes);

}  // namespace QzGameMachine::Bridge::Native
