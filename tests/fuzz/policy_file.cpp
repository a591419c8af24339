// Fuzz target policy_file: any bytes as a map's policy file. The decoder
// answers a policy or a refusal whose text names the file; a preset the
// rules source refuses is one of the answers it must handle.
#include "server/rules/map_policy.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

qz_server::presets::PresetRulesAnswer fuzz_preset_rules(qz_server::game_mode::GameModeKind mode,
                                                        qz_server::presets::PresetKind preset) {
    // Every third pair suits, every third has no rules, the rest fail.
    switch ((static_cast<unsigned>(mode) + static_cast<unsigned>(preset)) % 3) {
        case 0:
            return qz_server::presets::PresetRules{};
        case 1:
            return std::optional<qz_server::presets::PresetRules>{};
        default:
            return std::unexpected(qz_server::presets::PolicyCallError{"refused by the fuzzer"});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto answer =
        qz_server::map_policy::decode_policy("maps/fuzz.qz.toml", bytes, fuzz_preset_rules);
    if (answer && !answer->has_value()) std::abort();
    return 0;
}
