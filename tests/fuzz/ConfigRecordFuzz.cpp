// Any bytes as a configuration record; every record that makes a machine is
// written back from the machine's epoch, timeout, seed and rules to the same
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "machine/bridge/ConfigRecord.hpp"
#include "tests/support/RecordWriters.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QzGameMachine;
    const std::span<const uint8_t> bytes(data, size);
    const std::optional<Bridge::Native::NativeMachine> machine =
        Bridge::Native::machineNewManaged(bytes);
    if (!machine) return 0;
    const std::optional<Bridge::Native::ConfigWords> words =
        Bridge::Native::tryDecodeConfigWords(bytes);
    const TestRecords::ConfigValues values{machine->state.machineEpoch.value,
                                           machine->state.core.clientTimeout.value,
                                           words ? (*words)[2] : 0, machine->state.core.rules};
    const std::vector<uint8_t> written =
        TestRecords::bytesOfWords(TestRecords::configWordsOf(values));
    if (!words || written.size() != size || !std::equal(written.begin(), written.end(), data)) {
        std::fprintf(stderr, "config record: an accepted record is not written back as it was\n");
        std::abort();
    }
    return 0;
}
