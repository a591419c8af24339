/*
 * Turns an error into one sentence for the operator. The choice is made by type at compile time:
 * the visitor is instantiated for each alternative and keeps only the branch that fits.
 * Alternatives without data give a fixed text; the others put their configuration, status or
 * message at the end.
 */
#include "bridge/error.hpp"

#include <charconv>
#include <type_traits>

namespace qz_game_machine {

namespace {

std::string decimal(uint32_t value) {
    // Ten characters are just enough for the largest value, 4294967295; no terminator is needed,
    // since the end pointer bounds the string.
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

}  // namespace

std::string display(const Error& error) {
    return std::visit(
        [](const auto& variant) -> std::string {
            using V = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<V, Error::ConfigRejected>) {
                return "Vorn rejected game-machine config " + variant.config;
            } else if constexpr (std::is_same_v<V, Error::RuntimeInitialization>) {
                return "Vorn runtime initialization failed";
            } else if constexpr (std::is_same_v<V, Error::CommandTagRejected>) {
                return "the native shim rejected a command tag";
            } else if constexpr (std::is_same_v<V, Error::FfiArgumentRejected>) {
                return "the native shim rejected an FFI argument";
            } else if constexpr (std::is_same_v<V, Error::AllocationFailed>) {
                return "the native shim could not allocate a response";
            } else if constexpr (std::is_same_v<V, Error::ResponseLimit>) {
                return "Vorn's response exceeded the native bridge limit";
            } else if constexpr (std::is_same_v<V, Error::Poisoned>) {
                return "the Vorn game machine is poisoned after a post-commit response failure";
            } else if constexpr (std::is_same_v<V, Error::UnknownStatus>) {
                return "unknown native status " + decimal(variant.status);
            } else if constexpr (std::is_same_v<V, Error::NonUtf8Response>) {
                return "Vorn returned a non-UTF-8 response";
            } else {
                // Checked at compile time, so a new alternative without a branch of its own stops
                // the build instead of getting this text.
                static_assert(std::is_same_v<V, Error::Invalid>);
                return "Vorn returned an invalid versioned response: " + variant.message;
            }
        },
        error.value);
}

}  // namespace qz_game_machine
