// Raw argument tuples through the three managed policy replies. Byte 0
// chooses the reply (map change, start-up, preset rules); the arguments
// follow in order, 32-bit ones little-endian, missing bytes read as zero.
// Every reply is its header, one line and a final line feed, and the line
// is "invalid" exactly when an argument lies outside its accepted values,
// judged here from the arguments' own tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bridge/PolicyReplies.hpp"

namespace {

using namespace QzGameMachine::Bridge::Native;

// The reply is printed by its length because its bytes carry no terminating zero. The abort makes
// the fuzzer keep the input, and since this never returns, callers need no path after a fault.
[[noreturn]] void policyArgumentsFault(const char* what, const std::vector<uint8_t>& reply) {
    std::fprintf(stderr, "policy arguments: %s\n%.*s", what, static_cast<int>(reply.size()),
                 reinterpret_cast<const char*>(reply.data()));
    std::abort();
}

struct PolicyArgumentsReader {
    const uint8_t* data;
    size_t size;
    // Starts at 1 because byte 0 has already chosen the reply.
    size_t at = 1;

    // Past the end the position still advances and zero is returned, so a word cut short keeps the
    // bytes it has: with only 05 01 left it reads 0x0105, or 261.
    uint8_t byte() { return at < size ? data[at++] : (at++, uint8_t{0}); }
    uint32_t word() {
        uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i) value |= uint32_t{byte()} << (8 * i);
        return value;
    }
};

bool policyArgumentsModeValid(uint8_t mode) {
    return mode <= 7;
}

// Preset 0 suits every mode but dmm4 (6), preset 1 ffa and duel, preset 2
// dmm4 alone.
bool policyArgumentsPresetSuits(uint8_t preset, uint8_t mode) {
    // Presets above 1 all reach the last branch, so callers bound the preset to 2 first; otherwise
    // preset 3 would suit mode 6.
    return preset == 0 ? mode != 6 : preset == 1 ? mode <= 1 : mode == 6;
}

bool policyArgumentsAuthoredValid(const MapPolicyMapArguments& map) {
    // With kind 0 the authored mode and preset are not judged, so mode 200 is still valid here.
    // Kinds 1 and 2 need both in range and suited to each other.
    if (map.authoredKind == 0) return true;
    if (map.authoredKind > 2) return false;
    return policyArgumentsModeValid(map.authoredMode) && map.authoredPreset <= 2 &&
           policyArgumentsPresetSuits(map.authoredPreset, map.authoredMode);
}

// Takes 17 bytes, one statement per field so that the reading order is fixed. The caller's own
// arguments therefore begin at byte 18, and reordering fields gives saved inputs another meaning.
MapPolicyMapArguments policyArgumentsMap(PolicyArgumentsReader& in) {
    MapPolicyMapArguments map;
    map.neutralSpawns = in.word();
    map.firstTeamSpawns = in.word();
    map.secondTeamSpawns = in.word();
    map.ctf = in.byte();
    map.sacrifice = in.byte();
    map.authoredKind = in.byte();
    map.authoredMode = in.byte();
    map.authoredPreset = in.byte();
    return map;
}

// The reply's one line, after checking the frame around it.
std::string policyArgumentsLine(const std::vector<uint8_t>& reply, std::string_view header) {
    const std::string text(reply.begin(), reply.end());
    if (!text.starts_with(std::string(header) + "\n") || !text.ends_with("\n"))
        policyArgumentsFault("header or final line feed", reply);
    // For "preset-rules v3", 15 characters, an "invalid" reply has 24 bytes and this takes 7 from
    // position 16. If one line feed served both tests above, the length wraps around, substr
    // yields an empty line and the next check reports it.
    const std::string line = text.substr(header.size() + 1, text.size() - header.size() - 2);
    if (line.empty() || line.find('\n') != std::string::npos)
        policyArgumentsFault("not exactly one line", reply);
    if (line.front() == ' ' || line.back() == ' ' || line.find("  ") != std::string::npos)
        policyArgumentsFault("spacing", reply);
    return line;
}

void policyArgumentsExpect(const std::vector<uint8_t>& reply, std::string_view header, bool valid,
                           std::vector<std::string_view> firstWords) {
    const std::string line = policyArgumentsLine(reply, header);
    // Faults in both directions: valid arguments answered "invalid", and invalid ones answered
    // with anything else.
    if ((line == "invalid") == valid)
        policyArgumentsFault(
            valid ? "valid arguments answered invalid" : "invalid arguments answered", reply);
    if (!valid) return;
    // A line without a space is its own first word, since find then gives npos.
    const std::string_view first = std::string_view(line).substr(0, line.find(' '));
    for (const std::string_view word : firstWords)
        if (first == word) return;
    policyArgumentsFault("unknown decision", reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    PolicyArgumentsReader in{data, size};
    switch (data[0] % 3) {
        case 0: {
            MapPolicyArguments a;
            a.map = policyArgumentsMap(in);
            a.mode = in.byte();
            a.requestedPreset = in.byte();
            a.ctfIncapableClients = in.word();
            a.sacrificeIncapableClients = in.word();
            // Spawn and client counts and the two map flags take any value. A requested preset
            // that does not suit the mode is still valid, unlike an authored one.
            const bool valid = policyArgumentsAuthoredValid(a.map) &&
                               policyArgumentsModeValid(a.mode) &&
                               (a.requestedPreset <= 2 || a.requestedPreset == 255);
            policyArgumentsExpect(machineMapPolicyResolveManaged(a), "map-policy-plan v4", valid,
                                  {"commit", "refuse"});
            break;
        }
        case 1: {
            MapStartupArguments a;
            a.map = policyArgumentsMap(in);
            a.requestedMode = in.byte();
            // Here 255 is accepted as the requested mode, which the map change refuses.
            const bool valid =
                policyArgumentsAuthoredValid(a.map) &&
                (policyArgumentsModeValid(a.requestedMode) || a.requestedMode == 255);
            policyArgumentsExpect(machineMapStartupResolveManaged(a), "map-startup-plan v1", valid,
                                  {"preserve", "seed", "refuse"});
            break;
        }
        default: {
            const uint8_t mode = in.byte();
            const uint8_t preset = in.byte();
            const std::vector<uint8_t> reply = machinePresetRulesManaged(mode, preset);
            // An unsuited pair stays valid and shows only in the flag below: mode 6 with preset 1
            // expects '0', with preset 2 '1'.
            const bool valid = policyArgumentsModeValid(mode) && preset <= 2;
            policyArgumentsExpect(reply, "preset-rules v3", valid, {"rules"});
            if (valid) {
                const std::string line = policyArgumentsLine(reply, "preset-rules v3");
                size_t spaces = 0;
                for (const char c : line) spaces += c == ' ' ? 1 : 0;
                const char flag = policyArgumentsPresetSuits(preset, mode) ? '1' : '0';
                // Single spacing is already checked, so 14 spaces mean 15 words. Index 6 is the
                // first character after "rules ", and the count is tested first, so the line is
                // long enough to index.
                if (spaces != 14 || line[6] != flag) policyArgumentsFault("the rules line", reply);
            }
            break;
        }
    }
    return 0;
}
