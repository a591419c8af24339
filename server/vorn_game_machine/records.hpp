// The small records the driver hands the server: what a call asked of the
// server, why a call failed, and the results of the frame step and of the
// host actions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bridge/actor_id.hpp"
#include "bridge/wire/sections.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"

namespace qz_server::vorn_game_machine {

using qz_game_machine::ActorId;
using qz_game_machine::wire_generated::MessageAudience;

// Why a driver operation failed: the reason the driver was abandoned with,
// or the refusal of an operation that fails without abandoning.
struct MachineError {
    std::string reason;
    bool operator==(const MachineError&) const = default;
};

// The machine had no identity of that kind left to admit the client.
struct AdmissionExhaustion {
    enum class Kind : std::uint8_t { ReservationIds, OccupantEpochs };
    Kind kind = Kind::ReservationIds;
    std::uint64_t client = 0;
    bool operator==(const AdmissionExhaustion&) const = default;
};

// What the machine asks the server to do.
struct ExternalAction {
    // A text for everyone, or for one actor: `actor` is present exactly when
    // the audience is `Actor`. Both byte strings are at most 96 bytes.
    struct SendText {
        MessageAudience audience = MessageAudience::All;
        std::optional<ActorId> actor;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> info;
        bool operator==(const SendText&) const = default;
    };
    std::variant<SendText> value;
    bool operator==(const ExternalAction&) const = default;
};

// One server tick as the frame step needs it.
struct TickInput {
    qz_server_core::Instant now;
    std::uint64_t delta_ms = 0;
    std::uint32_t antilag_mask = 0;
    std::uint16_t antilag_max_ms = 0;
};

struct FrameResult {
    // The addresses whose actors the machine released in this frame.
    std::vector<qz_server_core::SocketAddress> released;
    std::vector<ExternalAction> actions;
    bool match_ended = false;
};

// The answer of a host action that sends at most one command.
struct ActionResult {
    std::vector<ExternalAction> actions;
    bool match_ended = false;
};

// The answer of a host action the machine may refuse.
struct CommittedResult {
    std::vector<ExternalAction> actions;
    bool committed = false;  // true only when the outcome was committed
    bool match_ended = false;
};

// The answer of a rule or mode change: the refusal is the outcome text.
struct RefusalResult {
    std::vector<ExternalAction> actions;
    std::optional<std::string> refusal;
    bool match_ended = false;
};

struct AddBotResult {
    std::vector<ExternalAction> actions;
    std::optional<ActorId> bot;  // none when the machine admitted no bot
    bool match_ended = false;
};

// How far admitting a connecting human has got.
struct BeginDecision {
    struct Prepared {  // the machine reserved this slot for the client
        std::uint8_t slot = 0;
        bool operator==(const Prepared&) const = default;
    };
    struct Active {  // the address is already admitted in this slot
        std::uint8_t slot = 0;
        bool operator==(const Active&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    std::variant<Prepared, Active, Waiting> value;
    bool operator==(const BeginDecision&) const = default;
};

struct BeginResult {
    BeginDecision decision;
    std::vector<ExternalAction> actions;
    bool match_ended = false;
};

// The angles a view lock forces on a client.
struct ForcedViewAngles {
    std::int16_t yaw = 0;
    std::int16_t pitch = 0;
    bool operator==(const ForcedViewAngles&) const = default;
};

// A restart's answer: the migration's actions, or the refusal of a new
// world or configuration the machine would not take (nothing changed then).
struct RestartResult {
    std::vector<ExternalAction> actions;
    std::optional<std::string> refusal;
};

}  // namespace qz_server::vorn_game_machine
