/*
 * Runs the native and prediction initialisers in that order and publishes the result as a status,
 * 0 for success and 3 otherwise. The first initialize call enters runOnce through call_once, while
 * later calls and initializeThread read the atomic status. Each initialiser also keeps its own
 * outcome in a local static, so calling it again returns the first result.
 */
#include "machine/bridge/RuntimeStartUp.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <system_error>

#include "machine/bridge/schema/Prediction.hpp"
#include "machine/bridge/schema/StartUp.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// One line, one write, so that it is never interleaved with another thread's.
void reportStartUpError(const ModuleStartUpError& error) {
    std::string line = "qz_game_machine: start-up of ";
    line += error.module;
    line += " failed: ";
    line += error.reason;
    line += '\n';
    const char* at = line.data();
    size_t left = line.size();
    // A short write continues with the rest: 40 of 60 bytes written leaves 20 to go. An error or a
    // zero result ends the report.
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written <= 0) {
            return;
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
}

struct ProcessModules {
    RuntimeStartUp::ModuleInitializer native = initializeNative;
    RuntimeStartUp::ModuleInitializer prediction = initializePredictionNative;
};

ProcessModules& processModules() {
    static ProcessModules modules;
    return modules;
}

}  // namespace

StartUpResult initializeNative() {
    static const StartUpResult outcome = [] {
        // Frame, BotDecision, MapPolicy, ProjectileFlight, MovementInput,
        // RosterMigration and GeometryFloat hold compile-time tables only;
        // the schema is the one import that builds anything.
        return Schema::initializeSchema();
    }();
    return outcome;
}

StartUpResult initializePredictionNative() {
    static const StartUpResult outcome = []() -> StartUpResult {
        // A schema failure is returned as this module's own, before the layout is copied.
        if (const auto schema = Schema::initializeSchema(); !schema) {
            return schema;
        }
        [[maybe_unused]] static const Schema::PredictionBinarySpec layout =
            Schema::predictionBinarySchema;
        return {};
    }();
    return outcome;
}

void RuntimeStartUp::runOnce() {
    for (const ModuleInitializer module : {native_, prediction_}) {
        if (const auto result = module(); !result) {
            reportStartUpError(result.error());
            // The status keeps its initial 3, and a failed native module means the prediction
            // module is not started.
            return;
        }
    }
    // The release pairs with the acquire in status(): a thread that reads 0 also sees everything
    // the modules built.
    status_.store(0, std::memory_order_release);
}

uint32_t RuntimeStartUp::initialize() {
    try {
        std::call_once(once_, [this] { runOnce(); });
    } catch (const std::system_error&) {
        // A system_error thrown during the start-up becomes the failure code here instead of
        // reaching the caller.
        return 3;
    }
    return status();
}

uint32_t RuntimeStartUp::initializeThread() const {
    return status() == 0 ? 0 : 3;
}

RuntimeStartUp& processRuntime() {
    // The two pointers are copied when this static is first built, which is why a later
    // replacement has no effect.
    static RuntimeStartUp runtime(processModules().native, processModules().prediction);
    return runtime;
}

void replaceProcessModulesForTest(RuntimeStartUp::ModuleInitializer native,
                                  RuntimeStartUp::ModuleInitializer prediction) {
    processModules() = ProcessModules{native, prediction};
}

}  // namespace QzGameMachine::Bridge::Native
