// The frame of every command: the request envelope is checked before the
// command runs, and its result is committed as the next revision.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "machine/types/Candidate.hpp"
#include "machine/types/Command.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

inline constexpr uint16_t requestSchemaVersion = 1;

// What every request names: its schema version and the state it was made for.
struct RequestEnvelope {
    uint16_t requestVersion = requestSchemaVersion;
    MachineEpoch machineEpoch;
    Revision revision;

    friend constexpr bool operator==(const RequestEnvelope&, const RequestEnvelope&) = default;
};

// Checks in this order: the request version is 1, the epoch and the
// revision are the state's, and the state holds the whole-state invariant.
std::expected<void, Error> validateRequestEnvelope(const VersionedState& state,
                                                   const RequestEnvelope& envelope);

// A command with the state version its sender believes current.
struct Request {
    MachineVersion version;
    Command command;
    uint16_t schemaVersion = requestSchemaVersion;

    bool operator==(const Request&) const = default;
};

inline std::expected<void, Error> validateRequestEnvelope(const VersionedState& state,
                                                          const Request& request) {
    return validateRequestEnvelope(
        state,
        RequestEnvelope{request.schemaVersion, request.version.epoch, request.version.revision});
}

// A successful command: the version it was applied to, the new state and
// its effects.
struct Commit {
    MachineVersion baseVersion;
    VersionedState state;
    TransientEffects effects;

    friend bool operator==(const Commit&, const Commit&) = default;
};

// Commits a command's new core and effects on top of base: the next
// revision, at most 4080 effects, the training goal settled, and the new
// state checked against the invariant. base is never changed. A core given
// by move is taken as it is; any other is copied.
std::expected<Commit, Error> finishCommit(const VersionedState& base, Core&& core,
                                          std::vector<TransientEffect> effects);
std::expected<Commit, Error> finishCommit(const VersionedState& base, const Core& core,
                                          std::vector<TransientEffect> effects);

// Commits a transaction opened on state. A match-end request is carried out
// first: the match ends, the bodies are reset and the end-of-match effects
// follow the candidate's own.
std::expected<Commit, Error> finishCandidate(const VersionedState& state, Candidate&& candidate);
std::expected<Commit, Error> finishCandidate(const VersionedState& state,
                                             const Candidate& candidate);

}  // namespace QzGameMachine
