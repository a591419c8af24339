// The round trip of one raw command record through the machine's decoder and
// the test-side writer; header-only so that it lives in the binaries that
// link the decoder (the tests and the fuzz target).
#pragma once

#include <optional>
#include <string_view>

#include "machine/bridge/CommandRecord.hpp"
#include "tests/support/CommandRecordWriter.hpp"

namespace QzGameMachine::TestSupport {

// When the decoder accepts the record: decode → write → decode gives the
// same command, the written words are the record's read bits, and write →
// decode → write gives the same words. The first broken property, or none.
inline std::optional<std::string_view> commandRecordRoundTripFault(uint64_t machineEpoch,
                                                                   const CommandRecord& r) {
    using Bridge::Native::tryCommandOfRaw;
    const auto decoded = tryCommandOfRaw(machineEpoch, r.tag, r.words);
    if (!decoded) return std::nullopt;
    const auto written = writeCommandRecord(*decoded);
    if (!written) return "an accepted record's command has no record";
    if (*written != readBitsOf(r)) return "the written words differ from the record's read bits";
    const auto again = tryCommandOfRaw(machineEpoch, written->tag, written->words);
    if (!again) return "the written record is refused";
    if (!(*again == *decoded)) return "decode, write, decode changed the command";
    const auto rewritten = writeCommandRecord(*again);
    if (!rewritten || *rewritten != *written) return "write, decode, write changed the words";
    return std::nullopt;
}

}  // namespace QzGameMachine::TestSupport
