// The step response: the one text the machine hands back after every call
// that makes a new machine value. Header, ordinal, revision and outcome,
// twelve counted sections, the match, score and mode lines, and the digest;
// every line ends with one line feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/RenderedLines.hpp"

namespace QzGameMachine::Bridge::Native {

inline constexpr std::string_view responseVersion = "qz-authority-runtime-step-v19";

// The commit refuses a longer response; the renderer stops soon after
// passing it, since nothing that follows can make the text acceptable.
inline constexpr size_t maxResponseBytes = 65536;

// The whole response for the machine and the host's ordinal. Total and pure:
// the same value and ordinal give the same bytes.
std::string renderResponse(const NativeMachine& machine, uint64_t ordinal);

// The same bytes, written into the buffer of the lines rendered last, with
// every line whose values did not change copied from them; the text stays
// valid until the next render through lines.
std::string_view renderResponse(const NativeMachine& machine, uint64_t ordinal,
                                RenderedLines& lines);

// The lines of the section whose row has this name, each with its line
// feed, appended to out; answers how many. A name no section is known by
// gives the one line "codec-mismatch " and the name.
uint64_t appendSectionLines(std::string& out, std::string_view name, const NativeMachine& machine);

// The managed render behind the commit: the response as bytes.
std::vector<uint8_t> machineRenderManaged(const NativeMachine& machine, uint64_t ordinal);

}  // namespace QzGameMachine::Bridge::Native
