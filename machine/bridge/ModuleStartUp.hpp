// Start-up of the machine's modules behind the C interface: each module
// first starts the modules it imports, then builds its own tables, once per
// process. A failure is remembered and answered again, never turned into a
// later success.
#pragma once

#include <expected>
#include <string_view>

namespace QzGameMachine::Bridge {

struct ModuleStartUpError {
    std::string_view module;  // "Types", "Bridge.Schema", …
    std::string_view reason;

    friend constexpr bool operator==(const ModuleStartUpError&,
                                     const ModuleStartUpError&) = default;
};

using StartUpResult = std::expected<void, ModuleStartUpError>;

// The machine's state model: its tables are compile-time constants, so there
// is nothing to build and it always succeeds.
StartUpResult initializeTypes();

}  // namespace QzGameMachine::Bridge
