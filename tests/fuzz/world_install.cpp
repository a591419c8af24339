// Fuzz target over world installation: a world record from the input
// installed into a fresh machine through the world export, then a human, a
// bot and an NPC in a few frames; the checks are in world_install.hpp.
#include "tests/fuzz/world_install.hpp"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string fault = QzGameMachine::WorldInstallFuzz::judge({data, size}).fault;
    if (!fault.empty()) {
        std::fprintf(stderr, "world install: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
