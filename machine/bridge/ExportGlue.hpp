// What every C export shares: the one handler that keeps anything the
// standard library throws from crossing the boundary, and the common start
// of an export that answers with text.
#pragma once

#include <cstdint>
#include <exception>
#include <span>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/RuntimeStartUp.hpp"

namespace QzGameMachine::Bridge::Native {

// One whole line on standard error, then abort: the machine's memory ran
// out (or the library failed in a way the machine cannot answer), which no
// status can report.
[[noreturn]] void endProcessFromExport(const char* exportName, const char* what) noexcept;

template <typename Body>
auto guardedExport(const char* exportName, Body&& body) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        endProcessFromExport(exportName, error.what());
    } catch (...) {
        endProcessFromExport(exportName, "unknown exception");
    }
}

// After an export's pointer checks: out is cleared, then the runtime is
// initialised. 0, or 3 with out left null and 0.
inline uint32_t beginTextExport(ResponseBuffer& out) {
    out = ResponseBuffer{nullptr, 0};
    return processRuntime().initialize();
}

// The caller's bytes, read in place for the length of the call; a null
// pointer with length 0 is the empty record.
inline std::span<const uint8_t> callerBytes(const uint8_t* data, uint64_t length) {
    if (data == nullptr) {
        return {};
    }
    return {data, static_cast<size_t>(length)};
}

}  // namespace QzGameMachine::Bridge::Native
