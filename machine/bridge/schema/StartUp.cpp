/*
 * Builds the schema tables on the first run and keeps both the answer and the tables.
 * initializeSchema and builtSchema share one function-local module, so the second reads what the
 * first stored.
 */
#include "machine/bridge/schema/StartUp.hpp"

#include "machine/bridge/schema/Commands.hpp"
#include "machine/bridge/schema/Config.hpp"
#include "machine/bridge/schema/Prediction.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

SchemaStartUp& processSchema() {
    static SchemaStartUp module;
    return module;
}

}  // namespace

StartUpResult SchemaStartUp::run() {
    if (outcome_) return *outcome_;
    // The standard library needs no start-up of its own here; Types comes first.
    if (const auto types = types_(); !types) {
        // A failure is kept as well: a later call does not try types_ again, and built_ stays
        // empty.
        outcome_ = types;
        return *outcome_;
    }
    BuiltSchema built;
    built.commandSchema = commandSchema();
    built.configSchema = configSchema();
    built.legacyGameStateSize = legacyGameStateSize;
    built.legacyMaxPlayers = legacyMaxPlayers;
    built.legacyMaxEntities = legacyMaxEntities;
    built.legacySoundCount = legacySoundCount;
    built.predictionInputBodyBytes = computePredictionInputBodyBytes();
    built.effectSchema = effectSchema();
    built.responseLineSchema = responseLineSchema();
    // Set before outcome_, so a stored success never stands without its tables.
    built_ = built;
    outcome_ = StartUpResult{};
    return *outcome_;
}

StartUpResult initializeSchema() {
    return processSchema().run();
}

const BuiltSchema* builtSchema() {
    return processSchema().built();
}

}  // namespace QzGameMachine::Bridge::Schema
