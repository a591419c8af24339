// Random command records through the step export on a machine made by the
// creation and world exports (once; every input starts from that machine):
// each input is a run of records of one tag byte and seven little-endian
// words (57 bytes; a short last record is padded with zeros). Every step answers status 0 with a
// response the structure reader accepts, the revision rises by exactly one on a commit and stays
// otherwise, and the machine's state keeps the whole invariant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/bridge/WorldInstallFixtures.hpp"
#include "tests/support/ResponseReader.hpp"

namespace {

constexpr size_t stepExportRecordBytes = 1 + 7 * 8;
constexpr size_t stepExportMaxRecords = 16;

[[noreturn]] void stepExportFault(const char* what, const std::string& response) {
    std::fprintf(stderr, "step export: %s\n%s", what, response.c_str());
    std::abort();
}

std::string stepExportTake(qz_game_machine_response_buffer& out) {
    std::string text(reinterpret_cast<const char*>(out.data), out.length);
    qz_game_machine_buffer_free(&out);
    return text;
}

// The revision and whether the call committed, from a sound response.
struct StepExportHead {
    uint64_t revision = 0;
    bool committed = false;
};

StepExportHead stepExportHead(const std::string& response) {
    const std::vector<std::string> faults = QzGameMachine::TestResponse::responseFaults(response);
    if (!faults.empty()) stepExportFault(faults.front().c_str(), response);
    const std::vector<std::string> lines =
        QzGameMachine::TestResponse::splitResponseLines(response);
    const std::string& revision = lines.at(2);
    return StepExportHead{std::stoull(revision.substr(revision.find(':') + 1)),
                          lines.at(3) == "outcome committed"};
}

// The machine made by the creation and world exports, once: machine values
// are immutable, so each input starts from a cell of its own holding the
// same value, and the steps replace only that cell's.
struct StepExportStart {
    std::shared_ptr<const QzGameMachine::Bridge::Native::NativeMachine> machine;
    StepExportHead head;
};

const StepExportStart& stepExportStart() {
    static const StepExportStart start = [] {
        using namespace QzGameMachine;
        const std::vector<uint8_t> config = WorldInstallFixtures::configRecord(1);
        qz_game_machine_cell* handle = nullptr;
        if (qz_game_machine_new(config.data(), config.size(), &handle) != 0)
            stepExportFault("no machine", "");
        const std::vector<uint8_t> world =
            WorldInstallFixtures::recordOf(WorldInstallFixtures::arenaWorld());
        qz_game_machine_response_buffer out{};
        if (qz_game_machine_install_world(handle, world.data(), world.size(), 0, &out) != 0)
            stepExportFault("the world export failed", "");
        const StepExportHead head = stepExportHead(stepExportTake(out));
        if (!head.committed) stepExportFault("the seed world is refused", "");
        StepExportStart made{handle->machine, head};
        qz_game_machine_free(handle);
        return made;
    }();
    return start;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QzGameMachine;
    const StepExportStart& start = stepExportStart();
    qz_game_machine_cell cell{start.machine};
    qz_game_machine_cell* const handle = &cell;
    qz_game_machine_response_buffer out{};
    StepExportHead last = start.head;

    const size_t records = (size + stepExportRecordBytes - 1) / stepExportRecordBytes;
    for (size_t r = 0; r < records && r < stepExportMaxRecords; ++r) {
        uint8_t record[stepExportRecordBytes] = {};
        for (size_t i = 0; i < stepExportRecordBytes && r * stepExportRecordBytes + i < size; ++i)
            record[i] = data[r * stepExportRecordBytes + i];
        uint64_t words[7] = {};
        for (size_t w = 0; w < 7; ++w)
            for (size_t b = 0; b < 8; ++b) words[w] |= uint64_t{record[1 + 8 * w + b]} << (8 * b);
        const uint32_t status =
            qz_game_machine_step(handle, record[0], words[0], words[1], words[2], words[3],
                                 words[4], words[5], words[6], r + 1, &out);
        if (status != 0) stepExportFault("a step answered a status", std::to_string(status) + "\n");
        const std::string response = stepExportTake(out);
        const StepExportHead head = stepExportHead(response);
        if (head.revision != last.revision + (head.committed ? 1 : 0))
            stepExportFault("the revision moved wrongly", response);
        if (!VersionedState::wellFormed(handle->machine->state))
            stepExportFault("the state breaks the invariant", response);
        last = head;
    }
    return 0;
}
