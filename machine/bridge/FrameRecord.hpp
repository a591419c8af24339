// The host's frame record, one per server tick: seven 64-bit words naming
// the machine epoch, the tick, the host's clock, the frame length and the
// two lag-compensation settings.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "machine/Frame.hpp"
#include "machine/bridge/NativeMachine.hpp"

namespace QzGameMachine::Bridge::Native {

// "QZFR" in the high half, version 5 in the low half.
inline constexpr uint64_t frameInputCodecWord = 0x515A465200000005;
inline constexpr std::size_t frameRecordWords = 7;

// Exactly 56 bytes: the codec word, then epoch, tick, clock (ns), length
// (ms), the mask (32 bits) and the rewind limit (16 bits, ms). Only word 0
// and the widths of the last two are checked here; the frame run and the
// tick check judge the rest.
std::optional<FrameInput> tryFrameInputOfBytes(std::span<const uint8_t> bytes);

// The managed frame behind the frame export: an undecodable record answers
// the machine with invalidCommand 255, anything else runs the frame.
NativeMachine machineRunFrameManaged(const NativeMachine& machine, std::span<const uint8_t> bytes);

}  // namespace QzGameMachine::Bridge::Native
