// The command record: every state change the host asks of the machine is one
// of these 53 commands, sent as a tag byte and seven 64-bit words. The
// commands stand in the order of the machine's command table; each carries
// its opcode, wire name and field description beside its fields, and writes
// its fields into the words in field order (an actor takes two words, slot
// first). Words a command does not use are 0.
// Written by hand: tests/bridge/SchemaCheckTest.cpp holds the table against
// the machine's command table, CommandDecodeCheckTest.cpp and
// CommandRoundTripCheckTest.cpp the records against the machine's decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "bridge/actor_id.hpp"
#include "bridge/wire/enums.hpp"
#include "bridge/wire/fields.hpp"

namespace qz_game_machine::wire_generated {

// The record as `qz_game_machine_step` takes it: words[0] is w1.
struct RawCommand {
    uint8_t tag = 0;
    std::array<uint64_t, 7> words{};

    friend constexpr bool operator==(const RawCommand&, const RawCommand&) = default;
};

class StepCommand {
  public:
    struct AdvanceGameBy {
        static constexpr uint8_t opcode = 0;
        static constexpr std::string_view wire_name = "advance-game-by";
        static constexpr std::string_view variant_name = "AdvanceGameBy";
        static constexpr std::array<WireField, 1> fields{field("delta_ms", WireKind::u64)};
        uint64_t delta_ms = 0;
        std::array<uint64_t, 1> words() const { return {delta_ms}; }
        bool operator==(const AdvanceGameBy&) const = default;
    };
    struct SweepTimeouts {
        static constexpr uint8_t opcode = 1;
        static constexpr std::string_view wire_name = "sweep-timeouts";
        static constexpr std::string_view variant_name = "SweepTimeouts";
        static constexpr std::array<WireField, 1> fields{field("observed_ns", WireKind::u64)};
        uint64_t observed_ns = 0;
        std::array<uint64_t, 1> words() const { return {observed_ns}; }
        bool operator==(const SweepTimeouts&) const = default;
    };
    struct BeginHuman {
        static constexpr uint8_t opcode = 3;
        static constexpr std::string_view wire_name = "begin-human";
        static constexpr std::string_view variant_name = "BeginHuman";
        static constexpr std::array<WireField, 2> fields{
            field("client", WireKind::u64),
            field("observed_ns", WireKind::u64),
        };
        uint64_t client = 0;
        uint64_t observed_ns = 0;
        std::array<uint64_t, 2> words() const { return {client, observed_ns}; }
        bool operator==(const BeginHuman&) const = default;
    };
    struct ActivateHuman {
        static constexpr uint8_t opcode = 4;
        static constexpr std::string_view wire_name = "activate-human";
        static constexpr std::string_view variant_name = "ActivateHuman";
        static constexpr std::array<WireField, 6> fields{
            field("actor", WireKind::actor),      field("serial", WireKind::u64),
            field("observed_ns", WireKind::u64),  field("name_length", WireKind::u64),
            field("name_bytes_0", WireKind::u64), field("name_bytes_1", WireKind::u64),
        };
        ActorId actor;
        uint64_t serial = 0;
        uint64_t observed_ns = 0;
        uint64_t name_length = 0;
        uint64_t name_bytes_0 = 0;
        uint64_t name_bytes_1 = 0;
        std::array<uint64_t, 7> words() const {
            return {
                actor.slot,  actor.occupant_epoch, serial,       observed_ns,
                name_length, name_bytes_0,         name_bytes_1,
            };
        }
        bool operator==(const ActivateHuman&) const = default;
    };
    struct AbortHuman {
        static constexpr uint8_t opcode = 5;
        static constexpr std::string_view wire_name = "abort-human";
        static constexpr std::string_view variant_name = "AbortHuman";
        static constexpr std::array<WireField, 3> fields{
            field("actor", WireKind::actor),
            field("serial", WireKind::u64),
            enum_field("reason", "RejectReason"),
        };
        ActorId actor;
        uint64_t serial = 0;
        RejectReason reason{};
        std::array<uint64_t, 4> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                serial,
                static_cast<uint64_t>(reason),
            };
        }
        bool operator==(const AbortHuman&) const = default;
    };
    struct HumanActivity {
        static constexpr uint8_t opcode = 6;
        static constexpr std::string_view wire_name = "human-activity";
        static constexpr std::string_view variant_name = "HumanActivity";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            field("observed_ns", WireKind::u64),
        };
        ActorId actor;
        uint64_t observed_ns = 0;
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                observed_ns,
            };
        }
        bool operator==(const HumanActivity&) const = default;
    };
    struct DropHuman {
        static constexpr uint8_t opcode = 7;
        static constexpr std::string_view wire_name = "drop-human";
        static constexpr std::string_view variant_name = "DropHuman";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            enum_field("reason", "DropReason"),
        };
        ActorId actor;
        DropReason reason{};
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(reason),
            };
        }
        bool operator==(const DropHuman&) const = default;
    };
    struct MarkDead {
        static constexpr uint8_t opcode = 8;
        static constexpr std::string_view wire_name = "mark-dead";
        static constexpr std::string_view variant_name = "MarkDead";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const MarkDead&) const = default;
    };
    struct Respawn {
        static constexpr uint8_t opcode = 9;
        static constexpr std::string_view wire_name = "respawn";
        static constexpr std::string_view variant_name = "Respawn";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const Respawn&) const = default;
    };
    struct AckForcedView {
        static constexpr uint8_t opcode = 10;
        static constexpr std::string_view wire_name = "ack-forced-view";
        static constexpr std::string_view variant_name = "AckForcedView";
        static constexpr std::array<WireField, 3> fields{
            field("map_revision", WireKind::u64),
            field("actor", WireKind::actor),
            field("view_revision", WireKind::u64),
        };
        uint64_t map_revision = 0;
        ActorId actor;
        uint64_t view_revision = 0;
        std::array<uint64_t, 4> words() const {
            return {
                map_revision,
                actor.slot,
                actor.occupant_epoch,
                view_revision,
            };
        }
        bool operator==(const AckForcedView&) const = default;
    };
    struct StartMatch {
        static constexpr uint8_t opcode = 14;
        static constexpr std::string_view wire_name = "start-match";
        static constexpr std::string_view variant_name = "StartMatch";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const StartMatch&) const = default;
    };
    struct FireRocket {
        static constexpr uint8_t opcode = 18;
        static constexpr std::string_view wire_name = "fire-rocket";
        static constexpr std::string_view variant_name = "FireRocket";
        static constexpr std::array<WireField, 3> fields{
            field("actor", WireKind::actor),
            field("yaw", WireKind::i64),
            field("pitch", WireKind::i64),
        };
        ActorId actor;
        int64_t yaw = 0;
        int64_t pitch = 0;
        std::array<uint64_t, 4> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
            };
        }
        bool operator==(const FireRocket&) const = default;
    };
    struct ToSpectator {
        static constexpr uint8_t opcode = 20;
        static constexpr std::string_view wire_name = "to-spectator";
        static constexpr std::string_view variant_name = "ToSpectator";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const ToSpectator&) const = default;
    };
    struct ToPlayer {
        static constexpr uint8_t opcode = 21;
        static constexpr std::string_view wire_name = "to-player";
        static constexpr std::string_view variant_name = "ToPlayer";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const ToPlayer&) const = default;
    };
    struct ApplyKernelPickup {
        static constexpr uint8_t opcode = 22;
        static constexpr std::string_view wire_name = "apply-kernel-pickup";
        static constexpr std::string_view variant_name = "ApplyKernelPickup";
        static constexpr std::array<WireField, 4> fields{
            field("actor", WireKind::actor),
            range_field("kind", 0, 4),
            field("amount", WireKind::u64),
            field("item_ref", WireKind::u64),
        };
        ActorId actor;
        uint8_t kind = 0;
        uint64_t amount = 0;
        uint64_t item_ref = 0;
        std::array<uint64_t, 5> words() const {
            return {
                actor.slot, actor.occupant_epoch, kind, amount, item_ref,
            };
        }
        bool operator==(const ApplyKernelPickup&) const = default;
    };
    struct RotateDuel {
        static constexpr uint8_t opcode = 23;
        static constexpr std::string_view wire_name = "rotate-duel";
        static constexpr std::string_view variant_name = "RotateDuel";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const RotateDuel&) const = default;
    };
    struct ToTeam {
        static constexpr uint8_t opcode = 24;
        static constexpr std::string_view wire_name = "to-team";
        static constexpr std::string_view variant_name = "ToTeam";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            range_field("team", 0, 2),
        };
        ActorId actor;
        uint8_t team = 0;
        std::array<uint64_t, 3> words() const { return {actor.slot, actor.occupant_epoch, team}; }
        bool operator==(const ToTeam&) const = default;
    };
    struct ChangeMode {
        static constexpr uint8_t opcode = 25;
        static constexpr std::string_view wire_name = "change-mode";
        static constexpr std::string_view variant_name = "ChangeMode";
        static constexpr std::array<WireField, 1> fields{enum_field("mode", "GameMode")};
        GameMode mode{};
        std::array<uint64_t, 1> words() const { return {static_cast<uint64_t>(mode)}; }
        bool operator==(const ChangeMode&) const = default;
    };
    struct PublishHostMatchEnd {
        static constexpr uint8_t opcode = 83;
        static constexpr std::string_view wire_name = "publish-host-match-end";
        static constexpr std::string_view variant_name = "PublishHostMatchEnd";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const PublishHostMatchEnd&) const = default;
    };
    struct CtfTouchFlag {
        static constexpr uint8_t opcode = 26;
        static constexpr std::string_view wire_name = "ctf-touch-flag";
        static constexpr std::string_view variant_name = "CtfTouchFlag";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            range_field("flag_team", 1, 2),
        };
        ActorId actor;
        uint8_t flag_team = 1;
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                flag_team,
            };
        }
        bool operator==(const CtfTouchFlag&) const = default;
    };
    struct CtfTouchBase {
        static constexpr uint8_t opcode = 27;
        static constexpr std::string_view wire_name = "ctf-touch-base";
        static constexpr std::string_view variant_name = "CtfTouchBase";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const CtfTouchBase&) const = default;
    };
    struct SetReady {
        static constexpr uint8_t opcode = 28;
        static constexpr std::string_view wire_name = "set-ready";
        static constexpr std::string_view variant_name = "SetReady";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            field("ready", WireKind::bool_),
        };
        ActorId actor;
        bool ready = false;
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                ready ? 1u : 0u,
            };
        }
        bool operator==(const SetReady&) const = default;
    };
    struct ForceReadyAll {
        static constexpr uint8_t opcode = 29;
        static constexpr std::string_view wire_name = "force-ready-all";
        static constexpr std::string_view variant_name = "ForceReadyAll";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const ForceReadyAll&) const = default;
    };
    struct FillDuelSeats {
        static constexpr uint8_t opcode = 32;
        static constexpr std::string_view wire_name = "fill-duel-seat";
        static constexpr std::string_view variant_name = "FillDuelSeats";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const FillDuelSeats&) const = default;
    };
    struct AddBot {
        static constexpr uint8_t opcode = 34;
        static constexpr std::string_view wire_name = "add-bot";
        static constexpr std::string_view variant_name = "AddBot";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const AddBot&) const = default;
    };
    struct AdvanceProjectilesBy {
        static constexpr uint8_t opcode = 40;
        static constexpr std::string_view wire_name = "advance-projectiles-by";
        static constexpr std::string_view variant_name = "AdvanceProjectilesBy";
        static constexpr std::array<WireField, 1> fields{field("delta_ms", WireKind::u64)};
        uint64_t delta_ms = 0;
        std::array<uint64_t, 1> words() const { return {delta_ms}; }
        bool operator==(const AdvanceProjectilesBy&) const = default;
    };
    struct MovePlayer {
        static constexpr uint8_t opcode = 43;
        static constexpr std::string_view wire_name = "move-player";
        static constexpr std::string_view variant_name = "MovePlayer";
        static constexpr std::array<WireField, 5> fields{
            field("actor", WireKind::actor), field("yaw", WireKind::i64),
            field("pitch", WireKind::i64),   range_field("controls", 0, 31),
            range_field("dt_ms", 1, 64),
        };
        ActorId actor;
        int64_t yaw = 0;
        int64_t pitch = 0;
        uint8_t controls = 0;
        uint8_t dt_ms = 1;
        std::array<uint64_t, 6> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
                controls,
                dt_ms,
            };
        }
        bool operator==(const MovePlayer&) const = default;
    };
    struct ResolveFrameContacts {
        static constexpr uint8_t opcode = 80;
        static constexpr std::string_view wire_name = "resolve-frame-contacts";
        static constexpr std::string_view variant_name = "ResolveFrameContacts";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const ResolveFrameContacts&) const = default;
    };
    struct ActivateRuntimeTrigger {
        static constexpr uint8_t opcode = 48;
        static constexpr std::string_view wire_name = "activate-runtime-trigger";
        static constexpr std::string_view variant_name = "ActivateRuntimeTrigger";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            field("trigger_index", WireKind::u16),
        };
        ActorId actor;
        uint16_t trigger_index = 0;
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                trigger_index,
            };
        }
        bool operator==(const ActivateRuntimeTrigger&) const = default;
    };
    struct RemoveBot {
        static constexpr uint8_t opcode = 49;
        static constexpr std::string_view wire_name = "remove-bot";
        static constexpr std::string_view variant_name = "RemoveBot";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const RemoveBot&) const = default;
    };
    struct DecideBot {
        static constexpr uint8_t opcode = 51;
        static constexpr std::string_view wire_name = "decide-bot";
        static constexpr std::string_view variant_name = "DecideBot";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            field("inaccuracy_bits", WireKind::u64),
        };
        ActorId actor;
        uint64_t inaccuracy_bits = 0;
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                inaccuracy_bits,
            };
        }
        bool operator==(const DecideBot&) const = default;
    };
    struct ClearFramePublication {
        static constexpr uint8_t opcode = 52;
        static constexpr std::string_view wire_name = "clear-frame-publication";
        static constexpr std::string_view variant_name = "ClearFramePublication";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const ClearFramePublication&) const = default;
    };
    struct PublishForcedView {
        static constexpr uint8_t opcode = 53;
        static constexpr std::string_view wire_name = "publish-forced-view";
        static constexpr std::string_view variant_name = "PublishForcedView";
        static constexpr std::array<WireField, 4> fields{
            field("map_revision", WireKind::u64),
            field("actor", WireKind::actor),
            field("view_revision", WireKind::u64),
            field("sequence", WireKind::i64),
        };
        uint64_t map_revision = 0;
        ActorId actor;
        uint64_t view_revision = 0;
        int64_t sequence = 0;
        std::array<uint64_t, 5> words() const {
            return {
                map_revision,
                actor.slot,
                actor.occupant_epoch,
                view_revision,
                static_cast<uint64_t>(sequence),
            };
        }
        bool operator==(const PublishForcedView&) const = default;
    };
    struct AckClientForcedView {
        static constexpr uint8_t opcode = 54;
        static constexpr std::string_view wire_name = "ack-client-forced-view";
        static constexpr std::string_view variant_name = "AckClientForcedView";
        static constexpr std::array<WireField, 4> fields{
            field("map_revision", WireKind::u64),
            field("actor", WireKind::actor),
            field("view_revision", WireKind::u64),
            field("sequence", WireKind::i64),
        };
        uint64_t map_revision = 0;
        ActorId actor;
        uint64_t view_revision = 0;
        int64_t sequence = 0;
        std::array<uint64_t, 5> words() const {
            return {
                map_revision,
                actor.slot,
                actor.occupant_epoch,
                view_revision,
                static_cast<uint64_t>(sequence),
            };
        }
        bool operator==(const AckClientForcedView&) const = default;
    };
    struct SetDisplayName {
        static constexpr uint8_t opcode = 57;
        static constexpr std::string_view wire_name = "set-display-name";
        static constexpr std::string_view variant_name = "SetDisplayName";
        static constexpr std::array<WireField, 4> fields{
            field("actor", WireKind::actor),
            field("length", WireKind::u64),
            field("bytes_0", WireKind::u64),
            field("bytes_1", WireKind::u64),
        };
        ActorId actor;
        uint64_t length = 0;
        uint64_t bytes_0 = 0;
        uint64_t bytes_1 = 0;
        std::array<uint64_t, 5> words() const {
            return {
                actor.slot, actor.occupant_epoch, length, bytes_0, bytes_1,
            };
        }
        bool operator==(const SetDisplayName&) const = default;
    };
    struct ChangeRules {
        static constexpr uint8_t opcode = 61;
        static constexpr std::string_view wire_name = "change-rules";
        static constexpr std::string_view variant_name = "ChangeRules";
        static constexpr std::array<WireField, 2> fields{
            enum_field("key", "RuleKey"),
            field("value", WireKind::u64),
        };
        RuleKey key{};
        uint64_t value = 0;
        std::array<uint64_t, 2> words() const { return {static_cast<uint64_t>(key), value}; }
        bool operator==(const ChangeRules&) const = default;
    };
    struct LatchPlayerInput {
        static constexpr uint8_t opcode = 62;
        static constexpr std::string_view wire_name = "latch-player-input";
        static constexpr std::string_view variant_name = "LatchPlayerInput";
        static constexpr std::array<WireField, 6> fields{
            field("actor", WireKind::actor), field("yaw", WireKind::i64),
            field("pitch", WireKind::i64),   field("issued_at_ms", WireKind::u64),
            field("flags", WireKind::u64),   field("fire_metadata", WireKind::u64),
        };
        ActorId actor;
        int64_t yaw = 0;
        int64_t pitch = 0;
        uint64_t issued_at_ms = 0;
        uint64_t flags = 0;
        uint64_t fire_metadata = 0;
        std::array<uint64_t, 7> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
                issued_at_ms,
                flags,
                fire_metadata,
            };
        }
        bool operator==(const LatchPlayerInput&) const = default;
    };
    struct FireRailHitscan {
        static constexpr uint8_t opcode = 63;
        static constexpr std::string_view wire_name = "fire-rail-hitscan";
        static constexpr std::string_view variant_name = "FireRailHitscan";
        static constexpr std::array<WireField, 4> fields{
            field("actor", WireKind::actor),
            field("yaw", WireKind::i64),
            field("pitch", WireKind::i64),
            field("hit_mask", WireKind::u8),
        };
        ActorId actor;
        int64_t yaw = 0;
        int64_t pitch = 0;
        uint8_t hit_mask = 0;
        std::array<uint64_t, 5> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
                hit_mask,
            };
        }
        bool operator==(const FireRailHitscan&) const = default;
    };
    struct FireShaftHitscan {
        static constexpr uint8_t opcode = 64;
        static constexpr std::string_view wire_name = "fire-shaft-hitscan";
        static constexpr std::string_view variant_name = "FireShaftHitscan";
        static constexpr std::array<WireField, 4> fields{
            field("actor", WireKind::actor),
            field("yaw", WireKind::i64),
            field("pitch", WireKind::i64),
            field("hit_mask", WireKind::u8),
        };
        ActorId actor;
        int64_t yaw = 0;
        int64_t pitch = 0;
        uint8_t hit_mask = 0;
        std::array<uint64_t, 5> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
                hit_mask,
            };
        }
        bool operator==(const FireShaftHitscan&) const = default;
    };
    struct SetClientIdle {
        static constexpr uint8_t opcode = 65;
        static constexpr std::string_view wire_name = "set-client-idle";
        static constexpr std::string_view variant_name = "SetClientIdle";
        static constexpr std::array<WireField, 2> fields{
            field("actor", WireKind::actor),
            field("idle", WireKind::bool_),
        };
        ActorId actor;
        bool idle = false;
        std::array<uint64_t, 3> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                idle ? 1u : 0u,
            };
        }
        bool operator==(const SetClientIdle&) const = default;
    };
    struct PlayerSuicide {
        static constexpr uint8_t opcode = 66;
        static constexpr std::string_view wire_name = "player-suicide";
        static constexpr std::string_view variant_name = "PlayerSuicide";
        static constexpr std::array<WireField, 1> fields{field("actor", WireKind::actor)};
        ActorId actor;
        std::array<uint64_t, 2> words() const { return {actor.slot, actor.occupant_epoch}; }
        bool operator==(const PlayerSuicide&) const = default;
    };
    struct ThrowSacrificeSoul {
        static constexpr uint8_t opcode = 69;
        static constexpr std::string_view wire_name = "throw-sacrifice-soul";
        static constexpr std::string_view variant_name = "ThrowSacrificeSoul";
        static constexpr std::array<WireField, 3> fields{
            field("actor", WireKind::actor),
            field("yaw", WireKind::i64),
            field("pitch", WireKind::i64),
        };
        ActorId actor;
        int64_t yaw = 0;
        int64_t pitch = 0;
        std::array<uint64_t, 4> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
            };
        }
        bool operator==(const ThrowSacrificeSoul&) const = default;
    };
    struct InitializeBotBrain {
        static constexpr uint8_t opcode = 70;
        static constexpr std::string_view wire_name = "initialize-bot-brain";
        static constexpr std::string_view variant_name = "InitializeBotBrain";
        static constexpr std::array<WireField, 3> fields{
            field("actor", WireKind::actor),
            enum_field("profile", "BotProfile"),
            field("seed", WireKind::u64),
        };
        ActorId actor;
        BotProfile profile{};
        uint64_t seed = 0;
        std::array<uint64_t, 4> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(profile),
                seed,
            };
        }
        bool operator==(const InitializeBotBrain&) const = default;
    };
    struct SpawnNpc {
        static constexpr uint8_t opcode = 71;
        static constexpr std::string_view wire_name = "spawn-npc";
        static constexpr std::string_view variant_name = "SpawnNpc";
        static constexpr std::array<WireField, 7> fields{
            enum_field("profile", "BotProfile"), range_field("loadout", 0, 63),
            field("x_bits", WireKind::u32),      field("y_bits", WireKind::u32),
            field("z_bits", WireKind::u32),      field("yaw", WireKind::i64),
            field("seed", WireKind::u64),
        };
        BotProfile profile{};
        uint8_t loadout = 0;
        uint32_t x_bits = 0;
        uint32_t y_bits = 0;
        uint32_t z_bits = 0;
        int64_t yaw = 0;
        uint64_t seed = 0;
        std::array<uint64_t, 7> words() const {
            return {
                static_cast<uint64_t>(profile), loadout, x_bits, y_bits, z_bits,
                static_cast<uint64_t>(yaw),     seed,
            };
        }
        bool operator==(const SpawnNpc&) const = default;
    };
    struct AdvanceNpcs {
        static constexpr uint8_t opcode = 72;
        static constexpr std::string_view wire_name = "advance-npcs";
        static constexpr std::string_view variant_name = "AdvanceNpcs";
        static constexpr std::array<WireField, 2> fields{
            field("delta_ms", WireKind::u64),
            field("inaccuracy_bits", WireKind::u64),
        };
        uint64_t delta_ms = 0;
        uint64_t inaccuracy_bits = 0;
        std::array<uint64_t, 2> words() const { return {delta_ms, inaccuracy_bits}; }
        bool operator==(const AdvanceNpcs&) const = default;
    };
    struct DamageNpcsHitscan {
        static constexpr uint8_t opcode = 73;
        static constexpr std::string_view wire_name = "damage-npcs-hitscan";
        static constexpr std::string_view variant_name = "DamageNpcsHitscan";
        static constexpr std::array<WireField, 6> fields{
            field("actor", WireKind::actor),  enum_field("weapon", "HitscanWeapon"),
            field("yaw", WireKind::i64),      field("pitch", WireKind::i64),
            field("hit_mask", WireKind::u32), field("strong", WireKind::bool_),
        };
        ActorId actor;
        HitscanWeapon weapon{};
        int64_t yaw = 0;
        int64_t pitch = 0;
        uint32_t hit_mask = 0;
        bool strong = false;
        std::array<uint64_t, 7> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(weapon),
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
                hit_mask,
                strong ? 1u : 0u,
            };
        }
        bool operator==(const DamageNpcsHitscan&) const = default;
    };
    struct ConfigureNpcActivation {
        static constexpr uint8_t opcode = 74;
        static constexpr std::string_view wire_name = "configure-npc-activation";
        static constexpr std::string_view variant_name = "ConfigureNpcActivation";
        static constexpr std::array<WireField, 2> fields{
            field("ordinal", WireKind::u8),
            field("threshold", WireKind::u8),
        };
        uint8_t ordinal = 0;
        uint8_t threshold = 0;
        std::array<uint64_t, 2> words() const { return {ordinal, threshold}; }
        bool operator==(const ConfigureNpcActivation&) const = default;
    };
    struct ConfigureOrderedChallenge {
        static constexpr uint8_t opcode = 75;
        static constexpr std::string_view wire_name = "configure-ordered-challenge";
        static constexpr std::string_view variant_name = "ConfigureOrderedChallenge";
        static constexpr std::array<WireField, 1> fields{field("zone_count", WireKind::u8)};
        uint8_t zone_count = 0;
        std::array<uint64_t, 1> words() const { return {zone_count}; }
        bool operator==(const ConfigureOrderedChallenge&) const = default;
    };
    struct TouchChallengeZone {
        static constexpr uint8_t opcode = 76;
        static constexpr std::string_view wire_name = "touch-challenge-zone";
        static constexpr std::string_view variant_name = "TouchChallengeZone";
        static constexpr std::array<WireField, 1> fields{field("zone", WireKind::u16)};
        uint16_t zone = 0;
        std::array<uint64_t, 1> words() const { return {zone}; }
        bool operator==(const TouchChallengeZone&) const = default;
    };
    struct ConfigureTrainingGoal {
        static constexpr uint8_t opcode = 77;
        static constexpr std::string_view wire_name = "configure-training-goal";
        static constexpr std::string_view variant_name = "ConfigureTrainingGoal";
        static constexpr std::array<WireField, 4> fields{
            field("actor", WireKind::actor),
            enum_field("kind", "TrainingGoalKind"),
            field("duration_ms", WireKind::u64),
            field("start_after_npc_deaths", WireKind::u8),
        };
        ActorId actor;
        TrainingGoalKind kind{};
        uint64_t duration_ms = 0;
        uint8_t start_after_npc_deaths = 0;
        std::array<uint64_t, 5> words() const {
            return {
                actor.slot,  actor.occupant_epoch,   static_cast<uint64_t>(kind),
                duration_ms, start_after_npc_deaths,
            };
        }
        bool operator==(const ConfigureTrainingGoal&) const = default;
    };
    struct FireWeapon {
        static constexpr uint8_t opcode = 78;
        static constexpr std::string_view wire_name = "fire-weapon";
        static constexpr std::string_view variant_name = "FireWeapon";
        static constexpr std::array<WireField, 6> fields{
            field("actor", WireKind::actor),      enum_field("weapon", "GameFireWeapon"),
            field("yaw", WireKind::i64),          field("pitch", WireKind::i64),
            field("input_timing", WireKind::u64), field("rewind_facts", WireKind::u64),
        };
        ActorId actor;
        GameFireWeapon weapon{};
        int64_t yaw = 0;
        int64_t pitch = 0;
        uint64_t input_timing = 0;
        uint64_t rewind_facts = 0;
        std::array<uint64_t, 7> words() const {
            return {
                actor.slot,
                actor.occupant_epoch,
                static_cast<uint64_t>(weapon),
                static_cast<uint64_t>(yaw),
                static_cast<uint64_t>(pitch),
                input_timing,
                rewind_facts,
            };
        }
        bool operator==(const FireWeapon&) const = default;
    };
    struct RotateDuelPublicQueue {
        static constexpr uint8_t opcode = 81;
        static constexpr std::string_view wire_name = "rotate-duel-public-queue";
        static constexpr std::string_view variant_name = "RotateDuelPublicQueue";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const RotateDuelPublicQueue&) const = default;
    };
    struct FillDuelSeatsArenaEntry {
        static constexpr uint8_t opcode = 82;
        static constexpr std::string_view wire_name = "fill-duel-seats-arena-entry";
        static constexpr std::string_view variant_name = "FillDuelSeatsArenaEntry";
        static constexpr std::array<WireField, 0> fields{};
        std::array<uint64_t, 0> words() const { return {}; }
        bool operator==(const FillDuelSeatsArenaEntry&) const = default;
    };

    using Value = std::variant<
        AdvanceGameBy, SweepTimeouts, BeginHuman, ActivateHuman, AbortHuman, HumanActivity,
        DropHuman, MarkDead, Respawn, AckForcedView, StartMatch, FireRocket, ToSpectator, ToPlayer,
        ApplyKernelPickup, RotateDuel, ToTeam, ChangeMode, PublishHostMatchEnd, CtfTouchFlag,
        CtfTouchBase, SetReady, ForceReadyAll, FillDuelSeats, AddBot, AdvanceProjectilesBy,
        MovePlayer, ResolveFrameContacts, ActivateRuntimeTrigger, RemoveBot, DecideBot,
        ClearFramePublication, PublishForcedView, AckClientForcedView, SetDisplayName, ChangeRules,
        LatchPlayerInput, FireRailHitscan, FireShaftHitscan, SetClientIdle, PlayerSuicide,
        ThrowSacrificeSoul, InitializeBotBrain, SpawnNpc, AdvanceNpcs, DamageNpcsHitscan,
        ConfigureNpcActivation, ConfigureOrderedChallenge, TouchChallengeZone,
        ConfigureTrainingGoal, FireWeapon, RotateDuelPublicQueue, FillDuelSeatsArenaEntry>;

    template <typename Command>
        requires std::is_constructible_v<Value, Command>
    StepCommand(Command command) : value(std::move(command)) {}

    // The tag byte (the opcode) and the seven words.
    RawCommand raw() const;
    // The command's wire name, for the driver's messages.
    std::string_view name() const;

    bool operator==(const StepCommand&) const = default;

    Value value;
};

// One row of the host's command table.
struct CommandRow {
    uint8_t opcode = 0;
    std::string_view wire_name;
    std::string_view variant_name;
    std::span<const WireField> fields;
};

// The 53 rows in the order of `StepCommand::Value`.
std::span<const CommandRow> command_table();

// A display name as set-display-name carries it: cut to 16 bytes, packed
// little-endian into two words (byte 0 in the lowest bits), unused bytes 0.
StepCommand::SetDisplayName set_display_name(ActorId actor, std::span<const uint8_t> name);

// An activation that names the newcomer, the name packed as set-display-name
// packs it.
StepCommand::ActivateHuman activate_human(ActorId actor, uint64_t serial, uint64_t observed_ns,
                                          std::span<const uint8_t> name);

// The eleven buttons of one client input.
struct LatchButtons {
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool kill = false;
    bool ready = false;
    bool throw_soul = false;
};

// latch-player-input's `flags`: the buttons as bits 0 to 10 in the order
// above (which is not the order of the machine's own input record).
uint64_t latch_flags(const LatchButtons& buttons);

// latch-player-input's `fire_metadata`: the sequence's 32-bit pattern in bits
// 0 to 31; a rewind time that is present and not negative sets bit 63 and
// puts its low 31 bits in bits 32 to 62.
uint64_t fire_metadata(int32_t sequence, std::optional<int64_t> rewind_time_ms);

}  // namespace qz_game_machine::wire_generated
