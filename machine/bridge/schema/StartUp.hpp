// The schema module's start-up: after the modules it imports, the tables in
// a fixed order, once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "machine/bridge/ModuleStartUp.hpp"
#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/Kinds.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"

namespace QzGameMachine::Bridge::Schema {

// What the start-up built, in the order it built it.
struct BuiltSchema {
    std::span<const CommandSpec> commandSchema;
    std::span<const WireField> configSchema;
    uint64_t legacyGameStateSize = 0;
    uint64_t legacyMaxPlayers = 0;
    uint64_t legacyMaxEntities = 0;
    uint64_t legacySoundCount = 0;
    uint64_t predictionInputBodyBytes = 0;
    std::span<const EffectSpec> effectSchema;
    std::span<const ResponseLineSpec> responseLineSchema;
};

// One module instance. The process has one (initializeSchema); a test makes
// its own to hand in another start-up of the imported Types module.
class SchemaStartUp {
  public:
    using ImportedStartUp = StartUpResult (*)();

    explicit SchemaStartUp(ImportedStartUp types = initializeTypes) : types_(types) {}

    // The first call runs the body; every later call answers what the first
    // one answered and changes nothing. Not locked: the runtime's once-guard
    // serialises the first call.
    StartUpResult run();

    // The tables, once a run succeeded; none before or after a failure.
    const BuiltSchema* built() const { return built_ ? &*built_ : nullptr; }

  private:
    ImportedStartUp types_;
    std::optional<StartUpResult> outcome_;
    std::optional<BuiltSchema> built_;
};

// The process's schema module.
StartUpResult initializeSchema();
// Its tables once initializeSchema succeeded, else null.
const BuiltSchema* builtSchema();

}  // namespace QzGameMachine::Bridge::Schema
