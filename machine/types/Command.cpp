/*
 * Looks up command names by constructor number in a table generated from the same rows as the
 * variant, so a table position and a constructor number cannot drift apart.
 */
#include "machine/types/Command.hpp"

#include <array>

namespace QzGameMachine {

namespace {

struct Names {
    std::string_view camel;
    std::string_view wire;
};

#define QZ_COMMAND_NAMES(name, wire) Names{#name, wire},
constexpr std::array<Names, Command::constructorCount> names = {
    QZ_COMMAND_CONSTRUCTORS(QZ_COMMAND_NAMES)};
#undef QZ_COMMAND_NAMES

}  // namespace

std::string_view commandConstructorName(uint8_t constructor) {
    return constructor < names.size() ? names[constructor].camel : std::string_view();
}

std::optional<std::string_view> commandWireName(uint8_t constructor) {
    // The bound is tested first, so the index stays inside the table.
    if (constructor >= names.size() || names[constructor].wire.empty()) return std::nullopt;
    return names[constructor].wire;
}

}  // namespace QzGameMachine
