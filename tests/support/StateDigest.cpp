/*
 * Reduces a core, a versioned state or a list of effects to one 64-bit number. digestOf makes a
 * Hasher, feed sends the object through a Walker, and the Hasher's value is the result. The Walker
 * writes values without names or types, so the order of its put calls is part of the digest, and
 * moving one changes the result. Record fields are listed by hand: a field added to a model type
 * stays out of the digest until it gets a put line. Different digests show that the walked
 * contents differ, but equal ones do not prove that they are the same.
 */
#include "tests/support/StateDigest.hpp"

#include <array>
#include <bit>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace QzGameMachine::StateDigest {

// The length goes in first to mark where the text ends. Without it, "ab" followed by "c" would
// feed the same bytes as "a" followed by "bc".
void Hasher::text(std::string_view bytes) {
    word(bytes.size());
    for (const char c : bytes) {
        // The cast gives characters above 127 the same byte whether char is signed or not.
        byte(static_cast<uint8_t>(c));
    }
}

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using Float64Vec3 = QzGamelogicModel::Geometry::Float64::Vec3;

// Walks a record field by field into the hasher. The overloads are members so
// that each may use every other, whatever their order here.
struct Walker {
    // This reference is the walker's only state, so several walkers on one hasher continue the
    // same stream, as digestOf does for a VersionedState. The hasher must outlive the walker.
    Hasher& h;

    // ---- Scalars and containers ----

    void put(bool v) { h.byte(v ? 1 : 0); }
    // Each integer type in use has its own overload. A field of a type without an exact match,
    // such as int32_t, is ambiguous between them and fails to compile, so a new width cannot slip
    // in by conversion.
    void put(uint8_t v) { h.byte(v); }
    void put(uint16_t v) { h.word(v, 2); }
    void put(uint32_t v) { h.word(v, 4); }
    void put(uint64_t v) { h.word(v); }
    // Going through uint16_t keeps the sign from spreading when the value is widened: -1 goes in
    // as 0xFFFF in two bytes.
    void put(int16_t v) { h.word(static_cast<uint16_t>(v), 2); }
    void put(int64_t v) { h.word(static_cast<uint64_t>(v)); }
    void put(const std::string& v) { h.text(v); }
    // Floats go in as bits and not as numbers, so 0.0 and -0.0 give different input, and a NaN
    // matches only a NaN with the same bits.
    void put(F32Bits v) { h.word(v.bits, 4); }
    void put(const Vec3F32& v) {
        put(v.x);
        put(v.y);
        put(v.z);
    }
    // The double-precision vector follows the same rule as Vec3F32, with eight bytes for each
    // component. A difference in the last bit of a coordinate therefore changes the input.
    void put(const Float64Vec3& v) {
        h.word(std::bit_cast<uint64_t>(v.x));
        h.word(std::bit_cast<uint64_t>(v.y));
        h.word(std::bit_cast<uint64_t>(v.z));
    }

    template <typename E>
        requires std::is_enum_v<E>
    void put(E v) {
        // The enumerator's number goes in at the enum's own size, one byte for an enum over
        // uint8_t. Renumbering enumerators changes digests; renaming them does not.
        h.word(static_cast<uint64_t>(std::to_underlying(v)), sizeof(E));
    }
    // The alternatives that carry nothing but their tag.
    template <typename T>
        requires(std::is_class_v<T> && std::is_empty_v<T>)
    void put(const T&) {}

    // The flag keeps an empty optional apart from one that holds zero: an empty optional of
    // uint8_t feeds the single byte 0, while one holding 0 feeds 1 and then 0.
    template <typename T>
    void put(const std::optional<T>& v) {
        put(v.has_value());
        if (v) {
            put(*v);
        }
    }
    // The count separates neighbouring lists: {1} followed by {2, 3} would otherwise feed the same
    // elements as {1, 2} followed by {3}. Element order counts too, so the same elements in
    // another order give other input.
    template <typename T>
    void put(const std::vector<T>& v) {
        // The cast picks the uint64_t overload exactly. Where std::size_t is a different type from
        // uint64_t, the bare size would be ambiguous.
        put(static_cast<uint64_t>(v.size()));
        for (const T& x : v) {
            put(x);
        }
    }
    // No count is written, since N is part of the type and cannot differ between two values. An
    // element's index is told by its place in the stream, and SharedCells below works the same
    // way.
    template <typename T, std::size_t N>
    void put(const std::array<T, N>& v) {
        for (const T& x : v) {
            put(x);
        }
    }
    template <typename T, std::size_t N>
    void put(const SharedCells<T, N>& v) {
        for (const T& x : v) {
            put(x);
        }
    }
    // The index goes first, and for an alternative without fields it is the only thing written. It
    // also separates alternatives with equal contents. Reordering the types in a variant changes
    // digests, and a variant left valueless by an exception makes std::visit throw.
    template <typename... Ts>
    void put(const std::variant<Ts...>& v) {
        put(static_cast<uint8_t>(v.index()));
        std::visit([&](const auto& alt) { put(alt); }, v);
    }
    // The handle adds no tag or count of its own; only what get() returns is walked.
    template <typename T>
    void put(const Shared<T>& v) {
        put(v.get());
    }

    // ---- Identities and clocks ----

    void put(const CounterState& c) {
        // The tag is written in both cases, so an exhausted counter differs from a running one
        // even when the same number is left in value.
        put(c.tag);
        if (!c.isExhausted()) {
            put(c.value);  // an exhausted counter's value takes no part in equality
        }
    }
    // These wrappers feed their bare number. Nothing in the stream tells a Revision from a
    // MapRevision except its place, so swapping two of them in a record goes unnoticed by the
    // compiler but changes the digest.
    void put(MachineEpoch v) { put(v.value); }
    void put(Revision v) { put(v.value); }
    void put(MapRevision v) { put(v.value); }
    void put(OccupantEpoch v) { put(v.value); }
    void put(ReservationSerial v) { put(v.value); }
    void put(PoseRevision v) { put(v.value); }
    void put(ViewRevision v) { put(v.value); }
    void put(GameTime v) { put(v.value); }
    void put(MonotonicDurationNs v) { put(v.value); }
    void put(MonotonicTimeNs v) { put(v.value); }
    void put(SlotIndex v) { put(v.value()); }
    void put(const ActorId& v) {
        put(v.slot);
        put(v.occupantEpoch);
    }
    void put(const ReservationToken& v) {
        put(v.machineEpoch);
        put(v.actor);
        put(v.serial);
    }
    void put(const MapId& v) {
        put(v.machineEpoch);
        put(v.revision);
    }
    void put(const DynamicEntityId& v) {
        put(v.index);
        put(v.generation);
    }
    // The generator's state takes part, so two cores that agree in everything else but would draw
    // different random numbers next are told apart.
    void put(const GameplayRng& v) {
        put(v.schemaVersion);
        put(v.state);
    }

    // ---- Rules ----

    void put(const StartingResources& v) {
        put(v.health);
        put(v.armor);
        put(v.slugs);
        put(v.rockets);
        put(v.cells);
    }
    // The rules are one flat run of values with no marks between them, so each line's place is
    // what identifies its field.
    void put(const Rules& v) {
        put(v.mode);
        put(v.playerRadius);
        put(v.start);
        put(v.railDamage);
        put(v.railReload);
        put(v.fragLimit);
        put(v.shaftDamage);
        put(v.shaftReload);
        put(v.rocketReload);
        put(v.timeLimit);
        put(v.healthRegen);
        put(v.armorRegen);
        put(v.captureLimit);
        put(v.rocketDamage);
        put(v.rocketRadius);
        put(v.selfFactor);
        put(v.weakFactor);
        put(v.selfDamage);
        put(v.gravity);
        put(v.jumpSpeed);
        put(v.maxSpeed);
        put(v.groundAccel);
        put(v.airAccel);
        put(v.friction);
        put(v.physicsMode);
        put(v.knockback);
        put(v.powerups);
        put(v.noItem);
        put(v.armorAbsorb);
        put(v.noWeapon);
        put(v.rocketSpeed);
        put(v.shaftRange);
        put(v.arenaRoundLimit);
        put(v.arenaRoundTimeLimit);
        put(v.botInaccuracy);
        put(v.railTrail);
        put(v.itemRadius);
    }

    // ---- The installed world and its triggers ----

    void put(const SpawnSiteF32& v) {
        put(v.position);
        put(v.yaw);
        put(v.team);
    }
    void put(const InstalledWorldItem& v) {
        put(v.position);
        put(v.amount);
        put(v.respawnMs);
        put(v.key);
        put(v.kind);
    }
    void put(const InstalledCtfBase& v) {
        put(v.position);
        put(v.radius);
        put(v.entityNumber);
        put(v.team);
    }
    void put(const InstalledCtfBaseCatalog& v) {
        put(v.first);
        put(v.second);
    }
    void put(const InstalledSacrificeLayout& v) {
        put(v.soul);
        put(v.firstObelisk);
        put(v.secondObelisk);
    }
    void put(const InstalledWorld& v) {
        put(v.mapId);
        // Geometry enters through this key alone. The lists and layouts after it are walked in
        // full.
        put(v.geometryKey);
        put(v.spawns.sites);
        put(v.items.items);
        put(v.ctfBases);
        put(v.sacrificeLayout);
    }
    void put(const RuntimeTrigger& v) {
        put(v.position);
        put(v.velocity);
        put(v.view);
        put(v.targets);
        put(v.nextActivationAtMs);
        put(v.kind);
    }

    // ---- Bodies and lives ----

    void put(const View& v) {
        put(v.yaw);
        put(v.pitch);
    }
    void put(const CanonicalMovementState& v) {
        put(v.position);
        put(v.velocity);
    }
    void put(const Resources& v) {
        put(v.health);
        put(v.armor);
        put(v.slugs);
        put(v.rockets);
        put(v.cells);
    }
    void put(const PlayerRuntime& v) {
        put(v.reservedDeadline);
        put(v.powerupUntil);
        put(v.protectedUntil);
        put(v.nextFireAt);
        put(v.nextJumpAt);
        put(v.nextCadenceAt);
        put(v.nextPainSoundAt);
        put(v.shaftSoundUntil);
    }
    void put(const RewindClaim& v) {
        put(v.viewTimeMs);
        put(v.poseRevision);
        put(v.weaponCode);
    }
    void put(const PlayerInput& v) {
        put(v.view);
        put(v.sequence);
        put(v.rewindClaim);
        put(v.gameTime);
        // Eleven buttons, one byte each, in this order. A new button has to be added to this list
        // by hand.
        for (const bool b : {v.forward, v.back, v.left, v.right, v.jump, v.fire1, v.fire2, v.fire3,
                             v.throwSoul, v.kill, v.ready}) {
            put(b);
        }
    }
    // The position goes in directly and again inside the movement state. Both are walked, so a
    // body whose two copies have drifted apart differs from one where they agree.
    void put(const AlivePlayer& v) {
        put(v.position);
        put(v.previousPosition);
        put(v.velocity);
        put(v.movement);
        put(v.view);
        put(v.resources);
        put(v.runtime);
        put(v.poseRevision);
    }
    // The body is a whole AlivePlayer, so a dead player feeds everything a living one does and
    // then the respawn time. The variant index written for PlayerLife tells the two apart.
    void put(const DeadPlayer& v) {
        put(v.body);
        put(v.respawnAt);
    }
    void put(const PlayerLife& v) { put(v.value); }

    // ---- Slots ----

    void put(const ForcedViewId& v) {
        put(v.machineEpoch);
        put(v.map);
        put(v.actor);
        put(v.revision);
    }
    void put(const ForcedViewDelivery& v) {
        put(v.id);
        put(v.view);
    }
    void put(const ClientForcedViewLock& v) {
        put(v.delivery);
        put(v.publishedAt);
    }
    // The pending delivery and the one inside the client lock are walked separately, even when
    // they are equal, so a lock that holds an older view shows up.
    void put(const ForcedViewState& v) {
        put(v.pending);
        put(v.clientLock);
        put(v.viewRevision);
    }
    void put(const HumanClient& v) {
        put(v.client);
        put(v.activityDeadline);
        put(v.idle);
    }
    void put(const Actor& v) {
        put(v.kind.value);
        put(v.name);
        put(v.team);
        put(v.joinTime);
        put(v.score);
        put(v.damagePulse);
        put(v.captures);
        put(v.input);
        put(v.life);
        put(v.forcedView);
    }
    void put(const ActiveSlot& v) {
        put(v.actor);
        put(v.occupantEpoch);
    }
    void put(const SlotReservation& v) {
        put(v.token);
        put(v.client);
        put(v.deadline);
    }
    // The epoch counter comes before the phase and is written whatever the phase is. Two slots in
    // the same phase still differ if their counters do.
    void put(const SlotCell& v) {
        put(v.occupantEpochs);
        put(v.phase.value);
    }

    // ---- Bot brains ----

    void put(const LegacyBotStateV1& v) {
        put(v.rng);
        put(v.legacyCounter);
        put(v.movesLeft);
    }
    void put(const ModernBotMotorStateV1& v) {
        put(v.rng);
        put(v.burstTicksLeft);
        put(v.movesLeft);
    }
    // There are two generators here, one inside the motor state and aimRng beside it. Both are
    // walked, so an extra draw from either one changes the digest.
    void put(const ModernBotStateV1& v) {
        put(v.skill);
        put(v.motor);
        put(v.aimRng);
        put(v.lastDecisionAt);
        put(v.acquireAt);
        put(v.target);
        put(v.nextErrorAt);
        put(v.aimError);
        put(v.aimErrorGoal);
    }
    void put(const BotBrain& v) { put(v.value); }

    // ---- The entity table ----

    void put(const CtfDroppedFlag& v) {
        put(v.position);
        put(v.previousPosition);
        put(v.velocity);
        put(v.returnAt);
    }
    void put(const CtfFlagState::Carried& v) { put(v.carrier); }
    void put(const CtfFlagEntity& v) {
        put(v.id);
        put(v.state.value);
        put(v.radius);
        put(v.team);
    }
    void put(const CtfObjectiveState& v) {
        put(v.first);
        put(v.second);
    }
    void put(const ItemCooldown& v) {
        put(v.availableAtMs);
        put(v.item);
    }
    void put(const ProjectileOwner::ByActor& v) { put(v.actor); }
    void put(const ProjectileOwner::ByNpc& v) { put(v.npc); }
    // The variant index keeps an actor and an NPC apart as owners, even where their ids hold the
    // same numbers.
    void put(const ProjectileOwner& v) { put(v.form); }
    void put(const ProjectileEntity& v) {
        put(v.owner);
        put(v.position);
        put(v.velocity);
        put(v.wireSlot);
        put(v.id);
        put(v.launchedAtMs);
        put(v.expiresAtMs);
        put(v.strong);
    }
    void put(const ExplosionEntity& v) {
        put(v.owner);
        put(v.position);
        put(v.wireSlot);
        put(v.startMs);
        put(v.strong);
    }
    // A beam holds its current origin, view and endpoint and the previous ones. Both sets go in,
    // so beams that look the same now but came from different places differ.
    void put(const BeamEntity& v) {
        put(v.owner);
        put(v.origin);
        put(v.view);
        put(v.endpoint);
        put(v.activationSequence);
        put(v.previousOrigin);
        put(v.previousView);
        put(v.previousEndpoint);
        put(v.wireSlot);
        put(v.startMs);
        put(v.expiresAtMs);
        put(v.previousStartMs);
        put(v.rangeBits);
        put(v.lengthBits);
        put(v.shaft);
        put(v.strong);
    }
    void put(const SoundEntity& v) {
        put(v.source);
        put(v.position);
        put(v.velocity);
        put(v.wireSlot);
        put(v.startMs);
        put(v.kind);
    }
    void put(const NpcLoadout& v) {
        put(v.rail);
        put(v.rocket);
        put(v.shaft);
    }
    void put(const NpcEntity& v) {
        put(v.id);
        put(v.displayName);
        put(v.spawnSite);
        put(v.loadout);
        put(v.brain);
        put(v.input);
        put(v.life);
        put(v.score);
        put(v.deathAtMs);
        put(v.bodyRgb);
        put(v.eyeRgb);
        put(v.activationThreshold);
    }
    // The entity lists are walked in stored order, so two tables holding the same rockets in a
    // different order give different digests.
    void put(const EntityTable& v) {
        put(v.entityGenerations);
        put(v.ctf);
        put(v.itemCooldowns);
        put(v.projectileIds);
        put(v.projectiles);
        put(v.explosions);
        put(v.beams);
        put(v.sounds);
        put(v.npcs);
    }

    // ---- Challenge, training goal, match, sacrifice ----

    void put(const ChallengeRun& v) {
        put(v.tracks);
        put(v.progress.progress);
        put(v.progress.completed);
        put(v.finishedAt);
        put(v.startedAt);
    }
    void put(const TrainingGoalState& v) {
        put(v.actor);
        put(v.startedAt);
        put(v.finishedAt);
        put(v.durationMs);
        put(v.kind);
        put(v.startAfterNpcDeaths);
        put(v.status);
    }
    void put(const TeamScores& v) {
        put(v.cyan);
        put(v.gold);
    }
    // The fields follow no order of time or importance, and a new one can go anywhere, but each
    // position change alters the digest of every core, since each core holds a match.
    void put(const MatchState& v) {
        put(v.teamScores);
        put(v.duelQueue);
        put(v.result);
        put(v.readyActors);
        put(v.countdownEndsAt);
        put(v.endedAt);
        put(v.roundStartsAt);
        put(v.roundStartedAt);
        put(v.roundSlots);
        put(v.startedAt);
        put(v.phase);
    }
    void put(const SacrificeParticipant& v) {
        put(v.actor);
        put(v.team);
    }
    void put(const SacrificeSoulMotion& v) {
        put(v.position);
        put(v.previousPosition);
        put(v.velocity);
        put(v.returnAt);
    }
    void put(const SacrificeDroppedSoul& v) {
        put(v.motion);
        put(v.dropper);
        put(v.immunityEndsAt);
    }
    void put(const SacrificeScoringClock& v) { put(v.accumulatedMs); }
    void put(const SacrificeExtraction& v) {
        put(v.participant);
        put(v.elapsedMs);
        put(v.securedClock);
    }
    void put(const SacrificeRoundRunningPoints& v) {
        put(v.cyan);
        put(v.gold);
    }
    void put(const SacrificeRoundPoints::Decided& v) {
        put(v.loserPoints);
        put(v.winner);
    }
    // points and soul are variants and put their index before their contents. Running points hold
    // a number for each side, while decided ones hold the loser's points and the winner.
    void put(const SacrificeAssignedRound& v) {
        put(v.points.value);
        put(v.soul.value);
        put(v.assignment);
        put(v.owner);
    }
    void put(const SacrificeOpeningSoulWaiting& v) { put(v.releaseAt); }
    void put(const SacrificeOpeningSoul& v) { put(v.value); }
    void put(const SacrificeRoundState& v) { put(v.value); }
    void put(const PostMatchActor& v) {
        put(v.actor);
        put(v.cause);
    }

    // ---- Rewind history ----

    void put(const RewindPoseSample& v) {
        put(v.actor);
        put(v.position);
        put(v.previousPosition);
        put(v.view);
        put(v.poseRevision);
    }
    void put(const RewindNpcSample& v) {
        put(v.id);
        put(v.position);
        put(v.previousPosition);
    }
    void put(const RewindFrame& v) {
        put(v.poses);
        put(v.npcs);
        put(v.timeMs);
        put(v.gapMs);
    }
    // The frames are read through size() and frameAt(), so the digest follows them by index and
    // does not depend on how the history stores them.
    void put(const RewindHistory& v) {
        put(v.size());
        for (uint64_t i = 0; i < v.size(); ++i) {
            put(v.frameAt(i));
        }
    }

    // ---- The weapon decision journal ----

    void put(const WeaponDecisionKey& v) {
        put(v.map);
        put(v.number);
    }
    void put(const WeaponFireRequest& v) {
        put(v.actor);
        put(v.map);
        put(v.sequence);
        put(v.firstWord);
        put(v.secondWord);
        put(v.view);
    }
    void put(const WeaponDecisionOutcome::Fired& v) {
        put(v.trace.origin);
        put(v.trace.endpoint);
    }
    // The outcome is a variant: a fired shot adds the origin and endpoint of its trace after the
    // index. The time follows whatever the outcome was.
    void put(const WeaponDecision& v) {
        put(v.key);
        put(v.request);
        put(v.outcome.form);
        put(v.decidedAtMs);
    }
    void put(const WeaponJournalGap& v) {
        put(v.journalEpoch);
        put(v.fromNumber);
        put(v.toNumber);
    }
    void put(const WeaponLedgerEntry& v) {
        put(v.sequence);
        put(v.firstNumber);
        put(v.lastNumber);
        put(v.gap);
    }
    void put(const WeaponPendingRequest& v) {
        put(v.request);
        put(v.admittedAtMs);
    }
    void put(const WeaponCachedDecision& v) {
        put(v.sequence);
        put(v.key);
        put(v.decidedAtMs);
    }
    // Outstanding requests, cached decisions and ledger bounds all count, so two recipients with
    // the same last decision still differ if one has more left to deliver.
    void put(const WeaponRecipientState& v) {
        put(v.actor);
        put(v.outstanding);
        put(v.decidedThrough);
        put(v.decidedAbove);
        put(v.decisionCache);
        put(v.journalGap);
        put(v.ledgerHead);
        put(v.ledgerFloor);
        put(v.ledger);
        put(v.lastDecision);
        put(v.journalHigh);
        put(v.journalLow);
        put(v.journalEpoch);
    }
    void put(const DeliveryState& v) {
        put(v.journalNumbers);
        put(v.journal);
        put(v.recipients);
    }

    // ---- The core ----

    void put(const Core& v) {
        put(v.reservationSerials);
        put(v.mapRevisions);
        put(v.rules);
        put(v.installedWorld);
        put(v.runtimeTriggers);
        // The slots go in without their numbers, since their order gives them. An occupant moved
        // to another slot therefore changes the digest.
        put(v.slots);
        put(v.entities);
        // The braces make a list of uint64_t values, walked in the order written: shots before
        // hits for each weapon.
        for (const uint64_t n :
             {v.rocketShots, v.rocketHits, v.railShots, v.railHits, v.shaftShots, v.shaftHits}) {
            put(n);
        }
        put(v.challenge);
        put(v.trainingGoal);
        put(v.match);
        put(v.sacrificeRound);
        put(v.postMatchActor);
        put(v.rng);
        put(v.bots);
        put(v.rewind);
        put(v.deliveries);
        // Both clocks take part, so a core in which only time has passed has a different digest.
        // Tests that want to ignore time must set these equal first.
        put(v.monotonicNow);
        put(v.gameNow);
        put(v.clientTimeout);
        put(v.contactResolutionOpen);
    }

    // ---- Effects ----

    void put(const MessageAudience::ToActor& v) { put(v.actor); }
    // This effect and the next both carry just a client. The index that TransientEffect's variant
    // writes first is what separates them.
    void put(const TransientEffect::ReservationIdsExhausted& v) { put(v.client); }
    void put(const TransientEffect::OccupantEpochsExhausted& v) { put(v.client); }
    void put(const TransientEffect::ClockRegressed& v) {
        put(v.observedNs);
        put(v.currentNs);
    }
    void put(const TransientEffect::SendText& v) {
        // The audience comes before the text as a variant, so the same message sent to one actor
        // and to another kind of audience differs.
        put(v.audience.form);
        put(v.text);
        put(v.info);
    }
    void put(const TransientEffect& v) { put(v.value); }
};

}  // namespace

// Adds to whatever the hasher already holds and does not reset it, so a caller can feed several
// objects in a row into one digest.
void feed(Hasher& h, const Core& core) {
    Walker{h}.put(core);
}

// The count comes first, so an empty list still feeds something, and two lists fed one after the
// other keep their border.
void feed(Hasher& h, std::span<const TransientEffect> effects) {
    Walker w{h};
    w.put(static_cast<uint64_t>(effects.size()));
    for (const TransientEffect& e : effects) {
        w.put(e);
    }
}

uint64_t digestOf(const Core& core) {
    Hasher h;
    feed(h, core);
    return h.value();
}

// Adds the epoch and revision after the core, so the same core at revisions 0 and 1 gives two
// digests. To compare contents whatever the revision, use the overload for Core.
uint64_t digestOf(const VersionedState& state) {
    Hasher h;
    feed(h, state.core);
    Walker{h}.put(state.machineEpoch);
    Walker{h}.put(state.revision);
    return h.value();
}

uint64_t digestOf(std::span<const TransientEffect> effects) {
    Hasher h;
    feed(h, effects);
    return h.value();
}

// Goes through the span overload, so a TransientEffects and a plain span of the same effects give
// the same digest.
uint64_t digestOf(const TransientEffects& effects) {
    return digestOf(std::span<const TransientEffect>(effects.list()));
}

}  // namespace QzGameMachine::StateDigest
