// Fuzz target policy_replies: any text through the reply check and the three
// readers of the machine's policy replies. Each must refuse or accept without
// fault; a line it accepts is a single line of the text.
#include "bridge/policy.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace policy = qz_game_machine::policy;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view header :
         {policy::preset_rules_version, policy::map_policy_version, policy::map_startup_version}) {
        const auto line = policy::machine_free_body(text, header);
        if (line && line->find('\n') != std::string_view::npos) std::abort();
    }
    (void)policy::parse_preset_rules_reply(text);
    (void)policy::parse_map_policy_reply(text);
    (void)policy::parse_map_startup_reply(text);
    return 0;
}
