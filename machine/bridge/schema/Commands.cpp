/*
 * Describes the commands as constant tables: the argument fields of a command with the kind of
 * value each takes, and a row that joins its three names, those fields and its opcode. Nothing is
 * decoded here; commandSchema hands the rows to the code that works with commands. A new command
 * needs its field table first, unless it has no arguments, and then a row. The static_assert over
 * everyRowFitsTheBody stops the build when a row has too many words or too high an opcode.
 */
#include "machine/bridge/schema/Commands.hpp"

#include <array>

#include "machine/bridge/schema/Enumerations.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

// The schema sets no range for delta_ms, in contrast to dt_ms in movePlayerFields, which is
// limited to 1 to 64.
constexpr std::array<WireField, 1> advanceGameByFields = {{
    {"delta_ms", WireKind::u64()},
}};
constexpr std::array<WireField, 1> sweepTimeoutsFields = {{
    {"observed_ns", WireKind::u64()},
}};
constexpr std::array<WireField, 2> beginHumanFields = {{
    {"client", WireKind::u64()},
    {"observed_ns", WireKind::u64()},
}};
// The name is spread over two 64-bit words, which hold 2 * 8 = 16 bytes at most, and its length
// has a field of its own. The length is a plain u64, so its kind does not tie it to those 16
// bytes.
constexpr std::array<WireField, 6> activateHumanFields = {{
    {"actor", WireKind::actor()},
    {"serial", WireKind::u64()},
    {"observed_ns", WireKind::u64()},
    {"name_length", WireKind::u64()},
    {"name_bytes_0", WireKind::u64()},
    {"name_bytes_1", WireKind::u64()},
}};
// The reason comes from rejectReasonEnum, while dropHumanFields uses dropReasonEnum. The two are
// separate lists, so a reason number must be read with the enumeration of its own command.
constexpr std::array<WireField, 3> abortHumanFields = {{
    {"actor", WireKind::actor()},
    {"serial", WireKind::u64()},
    {"reason", WireKind::enum_(rejectReasonEnum)},
}};
constexpr std::array<WireField, 2> humanActivityFields = {{
    {"actor", WireKind::actor()},
    {"observed_ns", WireKind::u64()},
}};
constexpr std::array<WireField, 2> dropHumanFields = {{
    {"actor", WireKind::actor()},
    {"reason", WireKind::enum_(dropReasonEnum)},
}};
constexpr std::array<WireField, 1> markDeadFields = {{
    {"actor", WireKind::actor()},
}};
constexpr std::array<WireField, 1> respawnFields = {{
    {"actor", WireKind::actor()},
}};
// The map revision stands before the actor here and in the two other forced-view tables, so code
// that walks the fields cannot take the actor to be the first one.
constexpr std::array<WireField, 3> acknowledgeForcedViewFields = {{
    {"map_revision", WireKind::u64()},
    {"actor", WireKind::actor()},
    {"view_revision", WireKind::u64()},
}};
constexpr std::array<WireField, 3> fireRocketFields = {{
    {"actor", WireKind::actor()},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
}};
constexpr std::array<WireField, 1> toSpectatorFields = {{
    {"actor", WireKind::actor()},
}};
constexpr std::array<WireField, 1> toPlayerFields = {{
    {"actor", WireKind::actor()},
}};
// This kind has its own limits, written out here; they are not tied to maxItemKind, which bounds
// the item kinds of a world record.
constexpr std::array<WireField, 4> applyKernelPickupFields = {{
    {"actor", WireKind::actor()},
    {"kind", WireKind::range(0, 4)},
    {"amount", WireKind::u64()},
    {"item_ref", WireKind::u64()},
}};
// The team may be 0 here, whereas flag_team in ctfTouchFlagFields starts at 1.
constexpr std::array<WireField, 2> toTeamFields = {{
    {"actor", WireKind::actor()},
    {"team", WireKind::range(0, 2)},
}};
constexpr std::array<WireField, 1> changeModeFields = {{
    {"mode", WireKind::enum_(gameModeEnum)},
}};
constexpr std::array<WireField, 2> ctfTouchFlagFields = {{
    {"actor", WireKind::actor()},
    {"flag_team", WireKind::range(1, 2)},
}};
constexpr std::array<WireField, 1> ctfTouchBaseFields = {{
    {"actor", WireKind::actor()},
}};
constexpr std::array<WireField, 2> setReadyFields = {{
    {"actor", WireKind::actor()},
    {"ready", WireKind::bool_()},
}};
constexpr std::array<WireField, 1> advanceProjectilesByFields = {{
    {"delta_ms", WireKind::u64()},
}};
// The actor and both angles come first, as in the firing commands. 31 is the largest value that
// five bits can hold, and since dt_ms starts at 1, a move of zero milliseconds is outside the
// range.
constexpr std::array<WireField, 5> movePlayerFields = {{
    {"actor", WireKind::actor()},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
    {"controls", WireKind::range(0, 31)},
    {"dt_ms", WireKind::range(1, 64)},
}};
// Sixteen bits, the same width that the world record's reader uses for a trigger's index and for
// the targets of its links.
constexpr std::array<WireField, 2> activateRuntimeTriggerFields = {{
    {"actor", WireKind::actor()},
    {"trigger_index", WireKind::u16()},
}};
constexpr std::array<WireField, 1> removeBotFields = {{
    {"actor", WireKind::actor()},
}};
constexpr std::array<WireField, 2> decideBotFields = {{
    {"actor", WireKind::actor()},
    {"inaccuracy_bits", WireKind::u64()},
}};
// Has the same four fields as acknowledgeClientForcedViewFields, so only the opcode and the names
// tell the two commands apart. The sequence is signed, while both revisions are unsigned.
constexpr std::array<WireField, 4> publishForcedViewFields = {{
    {"map_revision", WireKind::u64()},
    {"actor", WireKind::actor()},
    {"view_revision", WireKind::u64()},
    {"sequence", WireKind::i64()},
}};
constexpr std::array<WireField, 4> acknowledgeClientForcedViewFields = {{
    {"map_revision", WireKind::u64()},
    {"actor", WireKind::actor()},
    {"view_revision", WireKind::u64()},
    {"sequence", WireKind::i64()},
}};
// Carries the name as activateHumanFields does, a length and two words of bytes, but without a
// serial or a time.
constexpr std::array<WireField, 4> setDisplayNameFields = {{
    {"actor", WireKind::actor()},
    {"length", WireKind::u64()},
    {"bytes_0", WireKind::u64()},
    {"bytes_1", WireKind::u64()},
}};
// What a sensible value is depends on the key, which a field kind cannot express, so the value is
// declared as a full word with no range.
constexpr std::array<WireField, 2> changeRulesFields = {{
    {"key", WireKind::enum_(ruleKeyEnum)},
    {"value", WireKind::u64()},
}};
// flags and fire_metadata are declared as whole words. The schema says nothing about how their
// bits are laid out, so a change of that layout does not show up here.
constexpr std::array<WireField, 6> latchPlayerInputFields = {{
    {"actor", WireKind::actor()},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
    {"issued_at_ms", WireKind::u64()},
    {"flags", WireKind::u64()},
    {"fire_metadata", WireKind::u64()},
}};
// The hit mask has 8 bits here and in fireShaftHitscanFields, but 32 bits in
// damageNpcsHitscanFields; a mask from one command does not always fit the other.
constexpr std::array<WireField, 4> fireRailHitscanFields = {{
    {"actor", WireKind::actor()},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
    {"hit_mask", WireKind::u8()},
}};
constexpr std::array<WireField, 4> fireShaftHitscanFields = {{
    {"actor", WireKind::actor()},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
    {"hit_mask", WireKind::u8()},
}};
constexpr std::array<WireField, 2> setClientIdleFields = {{
    {"actor", WireKind::actor()},
    {"idle", WireKind::bool_()},
}};
constexpr std::array<WireField, 1> playerSuicideFields = {{
    {"actor", WireKind::actor()},
}};
constexpr std::array<WireField, 3> throwSacrificeSoulFields = {{
    {"actor", WireKind::actor()},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
}};
// Shares botProfileEnum with spawnNpcFields, so a change to that enumeration reaches both
// commands.
constexpr std::array<WireField, 3> initializeBotBrainFields = {{
    {"actor", WireKind::actor()},
    {"profile", WireKind::enum_(botProfileEnum)},
    {"seed", WireKind::u64()},
}};
// There are seven fields already, and everyRowFitsTheBody allows seven words, so one more field
// would stop the build.
constexpr std::array<WireField, 7> spawnNpcFields = {{
    {"profile", WireKind::enum_(botProfileEnum)},
    {"loadout", WireKind::range(0, 63)},
    {"x_bits", WireKind::u32()},
    {"y_bits", WireKind::u32()},
    {"z_bits", WireKind::u32()},
    {"yaw", WireKind::i64()},
    {"seed", WireKind::u64()},
}};
constexpr std::array<WireField, 2> advanceNpcsFields = {{
    {"delta_ms", WireKind::u64()},
    {"inaccuracy_bits", WireKind::u64()},
}};
constexpr std::array<WireField, 6> damageNpcsHitscanFields = {{
    {"actor", WireKind::actor()},
    {"weapon", WireKind::enum_(hitscanWeaponEnum)},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
    {"hit_mask", WireKind::u32()},
    {"strong", WireKind::bool_()},
}};
// Both values are 8 bits wide, so 255 is the largest ordinal or threshold that can be sent.
constexpr std::array<WireField, 2> configureNpcActivationFields = {{
    {"ordinal", WireKind::u8()},
    {"threshold", WireKind::u8()},
}};
constexpr std::array<WireField, 1> configureOrderedChallengeFields = {{
    {"zone_count", WireKind::u8()},
}};
// The zone has 16 bits although zone_count above has 8: zone 300 fits this field but lies beyond
// the largest count of 255.
constexpr std::array<WireField, 1> touchChallengeZoneFields = {{
    {"zone", WireKind::u16()},
}};
// The duration is a full 64-bit word, while the number of deaths to wait for ends at 255.
constexpr std::array<WireField, 4> configureTrainingGoalFields = {{
    {"actor", WireKind::actor()},
    {"kind", WireKind::enum_(trainingGoalKindEnum)},
    {"duration_ms", WireKind::u64()},
    {"start_after_npc_deaths", WireKind::u8()},
}};
// As with the flags of latchPlayerInputFields, the last two fields are opaque words to the schema;
// only their place and width are fixed here.
constexpr std::array<WireField, 6> fireWeaponFields = {{
    {"actor", WireKind::actor()},
    {"weapon", WireKind::enum_(gameFireWeaponEnum)},
    {"yaw", WireKind::i64()},
    {"pitch", WireKind::i64()},
    {"input_timing", WireKind::u64()},
    {"rewind_facts", WireKind::u64()},
}};
// The opcode is written in the row and is not the row's index: beginHuman is at index 2 with
// opcode 3. Numbers have gaps and do not rise steadily, as 83 stands between 25 and 26. The names
// are spelled out because one cannot always be derived from another: acknowledgeForcedView goes
// with AckForcedView and ack-forced-view. Commands without arguments have an empty field list. The
// array size must grow with the list, since a surplus row does not compile.
constexpr std::array<CommandSpec, 53> commandRows = {{
    {"advanceGameBy", "AdvanceGameBy", "advance-game-by", advanceGameByFields, 0},
    {"sweepTimeouts", "SweepTimeouts", "sweep-timeouts", sweepTimeoutsFields, 1},
    {"beginHuman", "BeginHuman", "begin-human", beginHumanFields, 3},
    {"activateHuman", "ActivateHuman", "activate-human", activateHumanFields, 4},
    {"abortHuman", "AbortHuman", "abort-human", abortHumanFields, 5},
    {"humanActivity", "HumanActivity", "human-activity", humanActivityFields, 6},
    {"dropHuman", "DropHuman", "drop-human", dropHumanFields, 7},
    {"markDead", "MarkDead", "mark-dead", markDeadFields, 8},
    {"respawn", "Respawn", "respawn", respawnFields, 9},
    {"acknowledgeForcedView", "AckForcedView", "ack-forced-view", acknowledgeForcedViewFields, 10},
    {"startMatch", "StartMatch", "start-match", {}, 14},
    {"fireRocket", "FireRocket", "fire-rocket", fireRocketFields, 18},
    {"toSpectator", "ToSpectator", "to-spectator", toSpectatorFields, 20},
    {"toPlayer", "ToPlayer", "to-player", toPlayerFields, 21},
    {"applyKernelPickup", "ApplyKernelPickup", "apply-kernel-pickup", applyKernelPickupFields, 22},
    {"rotateDuel", "RotateDuel", "rotate-duel", {}, 23},
    {"toTeam", "ToTeam", "to-team", toTeamFields, 24},
    {"changeMode", "ChangeMode", "change-mode", changeModeFields, 25},
    {"publishHostMatchEnd", "PublishHostMatchEnd", "publish-host-match-end", {}, 83},
    {"ctfTouchFlag", "CtfTouchFlag", "ctf-touch-flag", ctfTouchFlagFields, 26},
    {"ctfTouchBase", "CtfTouchBase", "ctf-touch-base", ctfTouchBaseFields, 27},
    {"setReady", "SetReady", "set-ready", setReadyFields, 28},
    {"forceReadyAll", "ForceReadyAll", "force-ready-all", {}, 29},
    {"fillDuelSeats", "FillDuelSeats", "fill-duel-seat", {}, 32},
    {"addBot", "AddBot", "add-bot", {}, 34},
    {"advanceProjectilesBy", "AdvanceProjectilesBy", "advance-projectiles-by",
     advanceProjectilesByFields, 40},
    {"movePlayer", "MovePlayer", "move-player", movePlayerFields, 43},
    {"resolveFrameContacts", "ResolveFrameContacts", "resolve-frame-contacts", {}, 80},
    {"activateRuntimeTrigger", "ActivateRuntimeTrigger", "activate-runtime-trigger",
     activateRuntimeTriggerFields, 48},
    {"removeBot", "RemoveBot", "remove-bot", removeBotFields, 49},
    {"decideBot", "DecideBot", "decide-bot", decideBotFields, 51},
    {"clearFramePublication", "ClearFramePublication", "clear-frame-publication", {}, 52},
    {"publishForcedView", "PublishForcedView", "publish-forced-view", publishForcedViewFields, 53},
    {"acknowledgeClientForcedView", "AckClientForcedView", "ack-client-forced-view",
     acknowledgeClientForcedViewFields, 54},
    {"setDisplayName", "SetDisplayName", "set-display-name", setDisplayNameFields, 57},
    {"changeRules", "ChangeRules", "change-rules", changeRulesFields, 61},
    {"latchPlayerInput", "LatchPlayerInput", "latch-player-input", latchPlayerInputFields, 62},
    {"fireRailHitscan", "FireRailHitscan", "fire-rail-hitscan", fireRailHitscanFields, 63},
    {"fireShaftHitscan", "FireShaftHitscan", "fire-shaft-hitscan", fireShaftHitscanFields, 64},
    {"setClientIdle", "SetClientIdle", "set-client-idle", setClientIdleFields, 65},
    {"playerSuicide", "PlayerSuicide", "player-suicide", playerSuicideFields, 66},
    {"throwSacrificeSoul", "ThrowSacrificeSoul", "throw-sacrifice-soul", throwSacrificeSoulFields,
     69},
    {"initializeBotBrain", "InitializeBotBrain", "initialize-bot-brain", initializeBotBrainFields,
     70},
    {"spawnNpc", "SpawnNpc", "spawn-npc", spawnNpcFields, 71},
    {"advanceNpcs", "AdvanceNpcs", "advance-npcs", advanceNpcsFields, 72},
    {"damageNpcsHitscan", "DamageNpcsHitscan", "damage-npcs-hitscan", damageNpcsHitscanFields, 73},
    {"configureNpcActivation", "ConfigureNpcActivation", "configure-npc-activation",
     configureNpcActivationFields, 74},
    {"configureOrderedChallenge", "ConfigureOrderedChallenge", "configure-ordered-challenge",
     configureOrderedChallengeFields, 75},
    {"touchChallengeZone", "TouchChallengeZone", "touch-challenge-zone", touchChallengeZoneFields,
     76},
    {"configureTrainingGoal", "ConfigureTrainingGoal", "configure-training-goal",
     configureTrainingGoalFields, 77},
    {"fireWeapon", "FireWeapon", "fire-weapon", fireWeaponFields, 78},
    {"rotateDuelPublicQueue", "RotateDuelPublicQueue", "rotate-duel-public-queue", {}, 81},
    {"fillDuelSeatsArenaEntry", "FillDuelSeatsArenaEntry", "fill-duel-seats-arena-entry", {}, 82},
}};

// A step call carries a tag and words 1 to 7, hence the limit of seven. Words are counted by
// CommandSpec::words rather than taken from the number of fields. 83 is the highest opcode in use,
// so a command numbered 84 needs this limit raised as well. Opcodes are not compared with one
// another here; whoever adds a row has to pick a free number.
constexpr bool everyRowFitsTheBody() {
    for (const auto& row : commandRows) {
        if (CommandSpec::words(row) > 7 || row.opcode > 83) return false;
    }
    return true;
}
// Runs during compilation, so a row beyond the limits is reported at build time and costs nothing
// when the program runs.
static_assert(everyRowFitsTheBody());

}  // namespace

// The span views a constant array that lives as long as the program, so it may be kept and nobody
// has to free it. Rows come in table order: index 3 is activateHuman, whose opcode is 4, so
// finding a command by opcode takes a search and not an index.
std::span<const CommandSpec> commandSchema() {
    return commandRows;
}

}  // namespace QzGameMachine::Bridge::Schema
