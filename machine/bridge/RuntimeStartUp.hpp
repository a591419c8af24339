// The runtime's start-up behind the C interface: once per process, in a
// fixed order, the machine's native module and then its prediction module.
// A failure is printed once, remembered and answered for the life of the
// process; it is never retried.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "machine/bridge/ModuleStartUp.hpp"

namespace QzGameMachine::Bridge::Native {

// The native module: its imports in order (only the schema builds
// anything), then its constants, which are compile-time values. Its body
// runs at most once per process.
StartUpResult initializeNative();

// The prediction module: the schema's start-up again (a no-op by then) and
// its copy of the prediction record layout.
StartUpResult initializePredictionNative();

class RuntimeStartUp {
  public:
    using ModuleInitializer = StartUpResult (*)();

    explicit RuntimeStartUp(ModuleInitializer native = initializeNative,
                            ModuleInitializer prediction = initializePredictionNative)
        : native_(native), prediction_(prediction) {}

    // 0 once the start-up succeeded, else 3. Concurrent first calls run
    // the start-up exactly once and all see its result.
    uint32_t initialize();
    // 3 unless the start-up has succeeded; a thread needs nothing more.
    uint32_t initializeThread() const;
    uint32_t status() const { return status_.load(std::memory_order_acquire); }

  private:
    void runOnce();

    ModuleInitializer native_;
    ModuleInitializer prediction_;
    std::once_flag once_;
    std::atomic<uint32_t> status_{3};
};

// The process's start-up, which every export reads.
RuntimeStartUp& processRuntime();

// For tests in a child process: the module initialisers the process's
// start-up runs. Has effect only before its first use.
void replaceProcessModulesForTest(RuntimeStartUp::ModuleInitializer native,
                                  RuntimeStartUp::ModuleInitializer prediction);

}  // namespace QzGameMachine::Bridge::Native
