// Every command a request can carry: a closed set of 55 constructors whose
// index in the variant is the constructor number the dispatcher selects on.
// The number is not the wire opcode: the record decoder maps opcodes to
// constructors, and constructors 0 and 47 have no wire form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/ForcedView.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/StagedWorld.hpp"

namespace QzGameMachine {

// Every constructor in constructor order with its wire name; an empty wire
// name marks a command that never travels as a record.
#define QZ_COMMAND_CONSTRUCTORS(ROW)                              \
    ROW(installMap, "")                                           \
    ROW(resolveFrameContacts, "resolve-frame-contacts")           \
    ROW(activateRuntimeTrigger, "activate-runtime-trigger")       \
    ROW(beginHuman, "begin-human")                                \
    ROW(activateHuman, "activate-human")                          \
    ROW(abortHuman, "abort-human")                                \
    ROW(humanActivity, "human-activity")                          \
    ROW(sweepTimeouts, "sweep-timeouts")                          \
    ROW(dropHuman, "drop-human")                                  \
    ROW(addBot, "add-bot")                                        \
    ROW(removeBot, "remove-bot")                                  \
    ROW(initializeBotBrain, "initialize-bot-brain")               \
    ROW(spawnNpc, "spawn-npc")                                    \
    ROW(configureNpcActivation, "configure-npc-activation")       \
    ROW(configureTrainingGoal, "configure-training-goal")         \
    ROW(configureOrderedChallenge, "configure-ordered-challenge") \
    ROW(touchChallengeZone, "touch-challenge-zone")               \
    ROW(advanceNpcs, "advance-npcs")                              \
    ROW(damageNpcsHitscan, "damage-npcs-hitscan")                 \
    ROW(decideBot, "decide-bot")                                  \
    ROW(advanceGameBy, "advance-game-by")                         \
    ROW(playerSuicide, "player-suicide")                          \
    ROW(markDead, "mark-dead")                                    \
    ROW(respawn, "respawn")                                       \
    ROW(acknowledgeForcedView, "ack-forced-view")                 \
    ROW(publishForcedView, "publish-forced-view")                 \
    ROW(acknowledgeClientForcedView, "ack-client-forced-view")    \
    ROW(fireRocket, "fire-rocket")                                \
    ROW(fireRailHitscan, "fire-rail-hitscan")                     \
    ROW(fireShaftHitscan, "fire-shaft-hitscan")                   \
    ROW(fireWeapon, "fire-weapon")                                \
    ROW(clearFramePublication, "clear-frame-publication")         \
    ROW(startMatch, "start-match")                                \
    ROW(toSpectator, "to-spectator")                              \
    ROW(toPlayer, "to-player")                                    \
    ROW(applyKernelPickup, "apply-kernel-pickup")                 \
    ROW(rotateDuel, "rotate-duel")                                \
    ROW(toTeam, "to-team")                                        \
    ROW(changeMode, "change-mode")                                \
    ROW(publishHostMatchEnd, "publish-host-match-end")            \
    ROW(changeRules, "change-rules")                              \
    ROW(ctfTouchFlag, "ctf-touch-flag")                           \
    ROW(ctfTouchBase, "ctf-touch-base")                           \
    ROW(throwSacrificeSoul, "throw-sacrifice-soul")               \
    ROW(setReady, "set-ready")                                    \
    ROW(latchPlayerInput, "latch-player-input")                   \
    ROW(movePlayer, "move-player")                                \
    ROW(allMovement, "")                                          \
    ROW(forceReadyAll, "force-ready-all")                         \
    ROW(fillDuelSeats, "fill-duel-seat")                          \
    ROW(rotateDuelPublicQueue, "rotate-duel-public-queue")        \
    ROW(fillDuelSeatsArenaEntry, "fill-duel-seats-arena-entry")   \
    ROW(advanceProjectilesBy, "advance-projectiles-by")           \
    ROW(setDisplayName, "set-display-name")                       \
    ROW(setClientIdle, "set-client-idle")

// Where a spawned NPC stands and faces.
struct NpcPose {
    QzGamelogicModel::Vec3F32 position;
    int64_t yaw = 0;

    friend constexpr bool operator==(const NpcPose&, const NpcPose&) = default;
};

// A hitscan shot at the NPCs: weapon 0 rail, 1 shaft.
struct NpcHitscanShot {
    // This numbering is local to the struct: 1 means shaft here, but rocket in fireWeapon, where
    // shaft is 2. Convert between them; never copy the number across.
    uint8_t weapon = 0;
    View aim;
    // Wider than the mask of HitscanShot and about NPCs rather than players, so the two masks are
    // not interchangeable.
    uint32_t hitMask = 0;
    bool strong = false;

    friend constexpr bool operator==(const NpcHitscanShot&, const NpcHitscanShot&) = default;
};

// A rail or shaft shot at the players the hit mask names.
struct HitscanShot {
    View aim;
    // Eight bits match the eight player slots, a number that follows from the match-end effect
    // count: 14 less the 6 lines that are not rows.
    uint8_t hitMask = 0;

    friend constexpr bool operator==(const HitscanShot&, const HitscanShot&) = default;
};

// When a held-fire shot was issued and how far it may be rewound.
struct FireWeaponTiming {
    // The times below are in milliseconds, while the observed times of the admission commands are
    // MonotonicTimeNs; a value moved from one to the other needs conversion.
    int64_t sequence = 0;
    uint64_t issuedAtMs = 0;
    uint64_t claimedTimeMs = 0;
    uint64_t maxRewindMs = 0;
    bool rewind = false;

    friend constexpr bool operator==(const FireWeaponTiming&, const FireWeaponTiming&) = default;
};

// One movement step of one player.
struct PlayerMovement {
    View aim;
    uint8_t controls = 0;
    // Eight bits end at 255 ms. A longer duration has to be split before it is stored, since a
    // plain conversion wraps: 300 would become 44.
    uint8_t stepMs = 0;

    friend constexpr bool operator==(const PlayerMovement&, const PlayerMovement&) = default;
};

// One request as a closed variant. Each alternative is a nested struct whose name matches its row
// in the constructor list, and the list alone fixes the order. A new command therefore needs a
// struct here, a row there and a new count in the assertion below; a row put anywhere but at the
// end renumbers every constructor after it.
struct Command {
    // The variant stores its alternatives in place, so every Command is at least as large as this
    // one, even those that carry nothing.
    struct installMap {
        StagedWorld staged;
        bool operator==(const installMap&) const = default;
    };
    // A command without fields still needs its equality, because comparing the variant requires
    // one from each alternative. Two commands of the same empty kind are always equal.
    struct resolveFrameContacts {
        bool operator==(const resolveFrameContacts&) const = default;
    };
    struct activateRuntimeTrigger {
        ActorId actor;
        uint16_t triggerIndex = 0;
        bool operator==(const activateRuntimeTrigger&) const = default;
    };
    // Admission changes identifiers as it goes: this command names a client number, activateHuman
    // and abortHuman name a ReservationToken, and the commands for a seated player name an
    // ActorId.
    struct beginHuman {
        uint64_t client = 0;
        // A reading of the host's clock, not an interval. A reading earlier than the machine's
        // current time is what the ClockRegressed effect reports.
        MonotonicTimeNs observed;
        bool operator==(const beginHuman&) const = default;
    };
    struct activateHuman {
        ReservationToken reservation;
        MonotonicTimeNs observed;
        std::string name;  // bytes, at most 16: the newcomer's display name
        bool operator==(const activateHuman&) const = default;
    };
    struct abortHuman {
        ReservationToken reservation;
        uint8_t rejectReason = 0;  // 0..4, for the host's log only
        bool operator==(const abortHuman&) const = default;
    };
    struct humanActivity {
        ActorId actor;
        MonotonicTimeNs observed;
        bool operator==(const humanActivity&) const = default;
    };
    // Only a time is carried and no actor, so whom the sweep concerns has to come from the
    // machine's state.
    struct sweepTimeouts {
        MonotonicTimeNs observed;
        bool operator==(const sweepTimeouts&) const = default;
    };
    struct dropHuman {
        ActorId actor;
        uint8_t dropReason = 0;  // 0..3, for the host's log only
        bool operator==(const dropHuman&) const = default;
    };
    // Neither a seed nor a profile travels here; they come in initializeBotBrain, which addresses
    // the bot by its actor.
    struct addBot {
        bool operator==(const addBot&) const = default;
    };
    struct removeBot {
        ActorId actor;
        bool operator==(const removeBot&) const = default;
    };
    struct initializeBotBrain {
        ActorId actor;
        // Seed and profile are the two arguments of BotBrain::initialize, so a record holding both
        // is enough to set up the same starting brain again.
        uint64_t seed = 0;
        // Held in machine order, not in the records' numbering: code 2 on the wire is modernV1,
        // while the enumerator with value 2 is noviceV1. Decode with tryBotProfileOfWireCode, not
        // with a cast.
        BotProfile profile = BotProfile::legacyV1;
        bool operator==(const initializeBotBrain&) const = default;
    };
    // Unlike a bot, an NPC gets its weapons, pose, seed and profile in a single command. A raw
    // loadout of 6, binary 000110, arms the rail and makes the rocket decisionOnly, so the NPC
    // reasons with a rocket for which its body has no ammunition.
    struct spawnNpc {
        NpcLoadout loadout;
        NpcPose pose;
        uint64_t seed = 0;
        BotProfile profile = BotProfile::legacyV1;
        bool operator==(const spawnNpc&) const = default;
    };
    struct configureNpcActivation {
        uint8_t ordinal = 0;
        uint8_t threshold = 0;
        bool operator==(const configureNpcActivation&) const = default;
    };
    struct configureTrainingGoal {
        ActorId actor;
        uint64_t durationMs = 0;
        uint8_t kind = 0;  // 0..2
        uint8_t startAfterNpcDeaths = 0;
        bool operator==(const configureTrainingGoal&) const = default;
    };
    // Only a count travels, not a ChallengeTrack, and its eight bits limit it to 255 zones.
    struct configureOrderedChallenge {
        uint8_t zoneCount = 0;
        bool operator==(const configureOrderedChallenge&) const = default;
    };
    struct touchChallengeZone {
        // As wide as a ChallengeTrack entry, so a zone number passes to Challenge::touch without
        // narrowing. The command does not say who touched the zone.
        uint16_t zone = 0;
        bool operator==(const touchChallengeZone&) const = default;
    };
    struct advanceNpcs {
        uint64_t deltaMs = 0;
        // Kept as an integer so that equality compares exact bits: 0.0 and -0.0 differ, and a NaN
        // equals itself. The default of 0 is the number 0.0.
        uint64_t inaccuracyBits = 0;  // a binary64 pattern
        bool operator==(const advanceNpcs&) const = default;
    };
    struct damageNpcsHitscan {
        ActorId actor;
        NpcHitscanShot shot;
        bool operator==(const damageNpcsHitscan&) const = default;
    };
    struct decideBot {
        ActorId actor;
        // Read it with a bit cast, not a numeric conversion: 1.0 is stored as 0x3FF0000000000000,
        // which converted as an integer would be about 4.6e18.
        uint64_t inaccuracyBits = 0;  // a binary64 pattern
        bool operator==(const decideBot&) const = default;
    };
    struct advanceGameBy {
        // A relative step, so applying the command twice advances twice; the observed fields
        // elsewhere are absolute readings.
        uint64_t deltaMs = 0;
        bool operator==(const advanceGameBy&) const = default;
    };
    struct playerSuicide {
        ActorId actor;
        bool operator==(const playerSuicide&) const = default;
    };
    struct markDead {
        ActorId actor;
        bool operator==(const markDead&) const = default;
    };
    struct respawn {
        ActorId actor;
        bool operator==(const respawn&) const = default;
    };
    struct acknowledgeForcedView {
        ForcedViewId view;
        bool operator==(const acknowledgeForcedView&) const = default;
    };
    struct publishForcedView {
        ForcedViewId view;
        int64_t sequence = 0;
        bool operator==(const publishForcedView&) const = default;
    };
    // Has the same fields as publishForcedView. Only the constructor number, 26 against 25, tells
    // them apart, and it also makes two such commands with identical fields unequal.
    struct acknowledgeClientForcedView {
        ForcedViewId view;
        int64_t sequence = 0;
        bool operator==(const acknowledgeClientForcedView&) const = default;
    };
    // Carries an aim but no hit mask, unlike the rail and shaft commands below, where the shot
    // already names the players.
    struct fireRocket {
        ActorId actor;
        View aim;
        bool operator==(const fireRocket&) const = default;
    };
    struct fireRailHitscan {
        ActorId actor;
        HitscanShot shot;
        bool operator==(const fireRailHitscan&) const = default;
    };
    // The payload is the same as for the rail; the weapon is given by the constructor alone.
    struct fireShaftHitscan {
        ActorId actor;
        HitscanShot shot;
        bool operator==(const fireShaftHitscan&) const = default;
    };
    struct fireWeapon {
        ActorId actor;
        View aim;
        FireWeaponTiming timing;
        uint8_t weapon = 0;  // rail, rocket or shaft below
        // Static constants take no room in the command and no part in its equality.
        static constexpr uint8_t rail = 0;
        static constexpr uint8_t rocket = 1;
        static constexpr uint8_t shaft = 2;
        bool operator==(const fireWeapon&) const = default;
    };
    struct clearFramePublication {
        bool operator==(const clearFramePublication&) const = default;
    };
    struct startMatch {
        bool operator==(const startMatch&) const = default;
    };
    struct toSpectator {
        ActorId actor;
        bool operator==(const toSpectator&) const = default;
    };
    struct toPlayer {
        ActorId actor;
        bool operator==(const toPlayer&) const = default;
    };
    struct applyKernelPickup {
        ActorId actor;
        uint64_t itemReference = 0;
        uint8_t kind = 0;  // 0..4
        uint64_t amount = 0;
        bool operator==(const applyKernelPickup&) const = default;
    };
    struct rotateDuel {
        bool operator==(const rotateDuel&) const = default;
    };
    struct toTeam {
        ActorId actor;
        uint8_t team = 0;  // 0 unassigned, 1 cyan, 2 gold
        bool operator==(const toTeam&) const = default;
    };
    struct changeMode {
        QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa;
        bool operator==(const changeMode&) const = default;
    };
    struct publishHostMatchEnd {
        bool operator==(const publishHostMatchEnd&) const = default;
    };
    struct changeRules {
        // Declared before the key, so positional initialisation takes the value first and the key
        // second.
        uint64_t value = 0;
        RuleKey key{};
        bool operator==(const changeRules&) const = default;
    };
    struct ctfTouchFlag {
        ActorId actor;
        // Uses the team numbers of toTeam without 0, hence a default of cyan rather than zero.
        uint8_t flagTeam = 1;  // 1 cyan, 2 gold
        bool operator==(const ctfTouchFlag&) const = default;
    };
    struct ctfTouchBase {
        ActorId actor;
        bool operator==(const ctfTouchBase&) const = default;
    };
    struct throwSacrificeSoul {
        ActorId actor;
        View aim;
        bool operator==(const throwSacrificeSoul&) const = default;
    };
    struct setReady {
        ActorId actor;
        // The wanted state, not a toggle: sending the same command again asks for the same result.
        bool ready = false;
        bool operator==(const setReady&) const = default;
    };
    struct latchPlayerInput {
        ActorId actor;
        PlayerInput input;
        int64_t sequence = 0;
        // Absent and zero are different inputs: a command without a view time does not equal one
        // whose view time is 0.
        std::optional<uint64_t> viewTimeMs;
        bool operator==(const latchPlayerInput&) const = default;
    };
    struct movePlayer {
        ActorId actor;
        PlayerMovement movement;
        bool operator==(const movePlayer&) const = default;
    };
    // Carries no actor and no controls, unlike movePlayer. The default of 0 lies outside the
    // permitted range, so the length must be set explicitly.
    struct allMovement {
        uint8_t deltaMs = 0;  // the frame's length, 1..64
        bool operator==(const allMovement&) const = default;
    };
    struct forceReadyAll {
        bool operator==(const forceReadyAll&) const = default;
    };
    // The wire name is "fill-duel-seat", in the singular. Wire names cannot be derived from the
    // constructor names, so take them from commandWireName.
    struct fillDuelSeats {
        bool operator==(const fillDuelSeats&) const = default;
    };
    struct rotateDuelPublicQueue {
        bool operator==(const rotateDuelPublicQueue&) const = default;
    };
    struct fillDuelSeatsArenaEntry {
        bool operator==(const fillDuelSeatsArenaEntry&) const = default;
    };
    struct advanceProjectilesBy {
        // Separate from the step of advanceGameBy: each of the two commands carries its own
        // interval.
        uint64_t deltaMs = 0;
        bool operator==(const advanceProjectilesBy&) const = default;
    };
    struct setDisplayName {
        ActorId actor;
        // The limit counts bytes, not characters: in UTF-8, eight two-byte letters already fill
        // it.
        std::string name;  // bytes, at most 16
        bool operator==(const setDisplayName&) const = default;
    };
    struct setClientIdle {
        ActorId actor;
        bool idle = false;
        bool operator==(const setClientIdle&) const = default;
    };

    // The alternatives in constructor order; an alternative's index is its
    // constructor number.
#define QZ_COMMAND_ALTERNATIVE(name, wire) , name
    using Value = VariantOfRest<void QZ_COMMAND_CONSTRUCTORS(QZ_COMMAND_ALTERNATIVE)>::type;
#undef QZ_COMMAND_ALTERNATIVE

    // Taken from the variant, so it follows the list by itself and also sizes the name table.
    static constexpr unsigned constructorCount = std::variant_size_v<Value>;

    // Not explicit, so a function that takes a Command also accepts a bare alternative such as
    // Command::startMatch{}. Declaring this constructor also leaves the type without a default
    // one, so a Command always starts from a chosen alternative.
    template <AlternativeOf<Value> Alternative>
    Command(Alternative alternative) : value(std::move(alternative)) {}

    // All 55 indices fit in eight bits. A variant left valueless by an exception would give 255, a
    // number for which both name lookups return nothing.
    uint8_t constructor() const { return static_cast<uint8_t>(value.index()); }

    // Compares the constructor number first and the fields only when the numbers agree.
    bool operator==(const Command&) const = default;

    Value value;
};

// Stops the build when a row is added or dropped without this number being changed too, a reminder
// to revisit whatever else relies on 54 as the highest constructor.
static_assert(Command::constructorCount == 55);

// The camel-case name of constructor number n ("installMap"); empty above 54.
std::string_view commandConstructorName(uint8_t constructor);
// The wire name ("resolve-frame-contacts"); none for installMap, allMovement
// and numbers above 54.
std::optional<std::string_view> commandWireName(uint8_t constructor);

}  // namespace QzGameMachine
