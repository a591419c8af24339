// The bridge's error: what went wrong at the boundary to the game machine.
// The display texts are what the driver reports and the operator reads.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qz_game_machine {

struct Error {
    struct ConfigRejected {
        std::string config;  // the debug form of the refused configuration
        bool operator==(const ConfigRejected&) const = default;
    };
    struct RuntimeInitialization {
        bool operator==(const RuntimeInitialization&) const = default;
    };
    struct CommandTagRejected {
        bool operator==(const CommandTagRejected&) const = default;
    };
    struct FfiArgumentRejected {
        bool operator==(const FfiArgumentRejected&) const = default;
    };
    struct AllocationFailed {
        bool operator==(const AllocationFailed&) const = default;
    };
    struct ResponseLimit {
        bool operator==(const ResponseLimit&) const = default;
    };
    struct Poisoned {
        bool operator==(const Poisoned&) const = default;
    };
    struct UnknownStatus {
        uint32_t status = 0;
        bool operator==(const UnknownStatus&) const = default;
    };
    struct NonUtf8Response {
        bool operator==(const NonUtf8Response&) const = default;
    };
    struct Invalid {
        std::string message;
        bool operator==(const Invalid&) const = default;
    };

    using Value = std::variant<ConfigRejected, RuntimeInitialization, CommandTagRejected,
                               FfiArgumentRejected, AllocationFailed, ResponseLimit, Poisoned,
                               UnknownStatus, NonUtf8Response, Invalid>;

    template <typename Variant>
        requires std::is_constructible_v<Value, Variant>
    Error(Variant variant) : value(std::move(variant)) {}

    // A malformed response text; every response reader reports through it.
    static Error invalid(std::string message) { return Error{Invalid{std::move(message)}}; }

    bool operator==(const Error&) const = default;

    Value value;
};

// The operator's message for the error.
std::string display(const Error& error);

}  // namespace qz_game_machine
