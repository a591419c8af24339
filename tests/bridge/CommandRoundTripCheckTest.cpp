// The decoder's round trip once more, with the host's encoder as the writer:
// every record the machine accepts is decoded, rebuilt as the host's command
// and written by `raw()`, and must come back to the record's read bits and
// decode to the same command.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "bridge/wire/command.hpp"
#include "machine/bridge/CommandRecord.hpp"
#include "machine/bridge/schema/Commands.hpp"
#include "tests/support/CommandRecordWriter.hpp"

namespace command_round_trip_check_test {

namespace host = qz_game_machine::wire_generated;
namespace m = QzGameMachine;
using HC = host::StepCommand;
using MC = m::Command;

// The members are filled by position: the slot first, then the occupant epoch. The slot is cut
// down to one byte, so a slot above 255 would wrap around here.
qz_game_machine::ActorId hostActor(const m::ActorId& actor) {
    return {static_cast<uint8_t>(actor.slot), actor.occupantEpoch.value};
}

// Maps the profile by name and not by number, so the two enums need not number their profiles
// alike. The switch has no default case, which lets a compiler warn when the machine gains a
// profile that has no case here.
host::BotProfile hostProfile(m::BotProfile profile) {
    switch (profile) {
        case m::BotProfile::legacyV1:
            return host::BotProfile::LegacyV1;
        case m::BotProfile::dummyV1:
            return host::BotProfile::DummyV1;
        case m::BotProfile::modernV1:
            return host::BotProfile::ModernV1;
        case m::BotProfile::noviceV1:
            return host::BotProfile::NoviceV1;
        case m::BotProfile::expertV1:
            return host::BotProfile::ExpertV1;
    }
    // Reached only when the value matches none of the five cases above. The function must still
    // return something then, and it falls back to the legacy profile.
    return host::BotProfile::LegacyV1;
}

// Packs three weapon settings into one number: rail from bit 0, rocket from bit 2 and shaft from
// bit 4. Each setting has to fit in two bits, or it would spill into its neighbour. For example
// rail 1, rocket 2 and shaft 3 give 1 | 8 | 48 = 57. The largest result is then 63, so the cast to
// one byte for SpawnNpc loses nothing.
uint64_t loadoutBits(const m::NpcLoadout& loadout) {
    return static_cast<uint64_t>(loadout.rail) | (static_cast<uint64_t>(loadout.rocket) << 2) |
           (static_cast<uint64_t>(loadout.shaft) << 4);
}

// The flags are filled in by position, so this order has to follow the order of the members of
// LatchButtons. Two swapped entries could still compile, but they would put a pressed button under
// the wrong flag.
host::LatchButtons buttonsOf(const m::PlayerInput& input) {
    return host::LatchButtons{input.forward, input.back,  input.left,     input.right,
                              input.jump,    input.fire1, input.fire2,    input.fire3,
                              input.kill,    input.ready, input.throwSoul};
}

// The host's command for a decoded machine command: the host's own value
// for each field, written by the host's encoder.
std::optional<HC> hostCommandOf(const MC& command) {
    // The lambda is compiled once for each alternative of the variant, and `if constexpr` drops
    // the branches that do not match, so a branch may use fields that only its own alternative
    // has. The written-out return type is needed because the branches return different types,
    // which all convert to the optional.
    return std::visit(
        [](const auto& c) -> std::optional<HC> {
            using C = std::decay_t<decltype(c)>;
            // These two alternatives get no host command. The empty result makes the assertion on
            // `command` in the test fail, so the test also relies on the decoder not producing
            // either of them for a tag in the schema.
            if constexpr (std::is_same_v<C, MC::installMap> || std::is_same_v<C, MC::allMovement>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<C, MC::resolveFrameContacts>) {
                return HC::ResolveFrameContacts{};
            } else if constexpr (std::is_same_v<C, MC::activateRuntimeTrigger>) {
                return HC::ActivateRuntimeTrigger{hostActor(c.actor), c.triggerIndex};
            } else if constexpr (std::is_same_v<C, MC::beginHuman>) {
                return HC::BeginHuman{c.client, c.observed.value};
            } else if constexpr (std::is_same_v<C, MC::activateHuman>) {
                // The host's function takes bytes, so the name's characters are viewed as uint8_t
                // in place. The span made from this pointer borrows the name's data, which
                // therefore has to stay valid during the call.
                const auto* bytes = reinterpret_cast<const uint8_t*>(c.name.data());
                // This command and the display name are built by host functions instead of by
                // listing fields, so the way those functions pack a name goes through the round
                // trip as well.
                return HC{host::activate_human(hostActor(c.reservation.actor),
                                               c.reservation.serial.value, c.observed.value,
                                               std::span(bytes, c.name.size()))};
            } else if constexpr (std::is_same_v<C, MC::abortHuman>) {
                // The reason is carried over by its number, unlike the profiles in hostProfile, so
                // both enums have to give a reason the same number. The same holds for the other
                // enum casts in this function.
                return HC::AbortHuman{hostActor(c.reservation.actor), c.reservation.serial.value,
                                      static_cast<host::RejectReason>(c.rejectReason)};
            } else if constexpr (std::is_same_v<C, MC::humanActivity>) {
                return HC::HumanActivity{hostActor(c.actor), c.observed.value};
            } else if constexpr (std::is_same_v<C, MC::sweepTimeouts>) {
                return HC::SweepTimeouts{c.observed.value};
            } else if constexpr (std::is_same_v<C, MC::dropHuman>) {
                return HC::DropHuman{hostActor(c.actor),
                                     static_cast<host::DropReason>(c.dropReason)};
            } else if constexpr (std::is_same_v<C, MC::addBot>) {
                return HC::AddBot{};
            } else if constexpr (std::is_same_v<C, MC::removeBot>) {
                return HC::RemoveBot{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::initializeBotBrain>) {
                return HC::InitializeBotBrain{hostActor(c.actor), hostProfile(c.profile), c.seed};
            } else if constexpr (std::is_same_v<C, MC::spawnNpc>) {
                // The loadout travels as one packed byte. The three coordinates are handed over as
                // their stored bits, so no conversion to a floating-point number and back can
                // alter them.
                return HC::SpawnNpc{hostProfile(c.profile),
                                    static_cast<uint8_t>(loadoutBits(c.loadout)),
                                    c.pose.position.x.bits,
                                    c.pose.position.y.bits,
                                    c.pose.position.z.bits,
                                    c.pose.yaw,
                                    c.seed};
            } else if constexpr (std::is_same_v<C, MC::configureNpcActivation>) {
                return HC::ConfigureNpcActivation{c.ordinal, c.threshold};
            } else if constexpr (std::is_same_v<C, MC::configureTrainingGoal>) {
                return HC::ConfigureTrainingGoal{hostActor(c.actor),
                                                 static_cast<host::TrainingGoalKind>(c.kind),
                                                 c.durationMs, c.startAfterNpcDeaths};
            } else if constexpr (std::is_same_v<C, MC::configureOrderedChallenge>) {
                return HC::ConfigureOrderedChallenge{c.zoneCount};
            } else if constexpr (std::is_same_v<C, MC::touchChallengeZone>) {
                return HC::TouchChallengeZone{c.zone};
            } else if constexpr (std::is_same_v<C, MC::advanceNpcs>) {
                return HC::AdvanceNpcs{c.deltaMs, c.inaccuracyBits};
            } else if constexpr (std::is_same_v<C, MC::damageNpcsHitscan>) {
                return HC::DamageNpcsHitscan{
                    hostActor(c.actor), static_cast<host::HitscanWeapon>(c.shot.weapon),
                    c.shot.aim.yaw,     c.shot.aim.pitch,
                    c.shot.hitMask,     c.shot.strong};
            } else if constexpr (std::is_same_v<C, MC::decideBot>) {
                return HC::DecideBot{hostActor(c.actor), c.inaccuracyBits};
            } else if constexpr (std::is_same_v<C, MC::advanceGameBy>) {
                return HC::AdvanceGameBy{c.deltaMs};
            } else if constexpr (std::is_same_v<C, MC::playerSuicide>) {
                return HC::PlayerSuicide{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::markDead>) {
                return HC::MarkDead{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::respawn>) {
                return HC::Respawn{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::acknowledgeForcedView>) {
                // The fields of the nested view are laid out flat: map revision, actor, then view
                // revision. The two revisions are easy to confuse, and a swap would show as soon
                // as a record holds different values for them.
                return HC::AckForcedView{c.view.map.revision.value, hostActor(c.view.actor),
                                         c.view.revision.value};
            } else if constexpr (std::is_same_v<C, MC::publishForcedView>) {
                // Same order as for the acknowledgement above, with the sequence added as the last
                // field.
                return HC::PublishForcedView{c.view.map.revision.value, hostActor(c.view.actor),
                                             c.view.revision.value, c.sequence};
            } else if constexpr (std::is_same_v<C, MC::acknowledgeClientForcedView>) {
                return HC::AckClientForcedView{c.view.map.revision.value, hostActor(c.view.actor),
                                               c.view.revision.value, c.sequence};
            } else if constexpr (std::is_same_v<C, MC::fireRocket>) {
                return HC::FireRocket{hostActor(c.actor), c.aim.yaw, c.aim.pitch};
            } else if constexpr (std::is_same_v<C, MC::fireRailHitscan>) {
                return HC::FireRailHitscan{hostActor(c.actor), c.shot.aim.yaw, c.shot.aim.pitch,
                                           c.shot.hitMask};
            } else if constexpr (std::is_same_v<C, MC::fireShaftHitscan>) {
                return HC::FireShaftHitscan{hostActor(c.actor), c.shot.aim.yaw, c.shot.aim.pitch,
                                            c.shot.hitMask};
            } else if constexpr (std::is_same_v<C, MC::fireWeapon>) {
                // Puts the issue time in the upper 32 bits and the sequence in the lower 32.
                // Without the cast to uint32_t a negative sequence would be sign-extended and
                // overwrite the time with ones. An issue time of 5 and a sequence of 3 give
                // 0x0000000500000003.
                const uint64_t inputTiming =
                    (c.timing.issuedAtMs << 32) | static_cast<uint32_t>(c.timing.sequence);
                // Packs the claimed time from bit 0, the rewind limit from bit 32 and the rewind
                // flag at bit 48. The parts stay apart as long as the time is below 2^32 and the
                // limit below 2^16. A time of 100, a limit of 200 and a set flag give
                // 0x000100C800000064. The flag is widened to 64 bits first, because a shift by 48
                // is undefined on a plain int.
                const uint64_t rewindFacts = c.timing.claimedTimeMs | (c.timing.maxRewindMs << 32) |
                                             (uint64_t{c.timing.rewind} << 48);
                return HC::FireWeapon{
                    hostActor(c.actor), static_cast<host::GameFireWeapon>(c.weapon),
                    c.aim.yaw,          c.aim.pitch,
                    inputTiming,        rewindFacts};
            } else if constexpr (std::is_same_v<C, MC::clearFramePublication>) {
                return HC::ClearFramePublication{};
            } else if constexpr (std::is_same_v<C, MC::startMatch>) {
                return HC::StartMatch{};
            } else if constexpr (std::is_same_v<C, MC::toSpectator>) {
                return HC::ToSpectator{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::toPlayer>) {
                return HC::ToPlayer{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::applyKernelPickup>) {
                return HC::ApplyKernelPickup{hostActor(c.actor), c.kind, c.amount, c.itemReference};
            } else if constexpr (std::is_same_v<C, MC::rotateDuel>) {
                return HC::RotateDuel{};
            } else if constexpr (std::is_same_v<C, MC::toTeam>) {
                return HC::ToTeam{hostActor(c.actor), c.team};
            } else if constexpr (std::is_same_v<C, MC::changeMode>) {
                return HC::ChangeMode{static_cast<host::GameMode>(c.mode)};
            } else if constexpr (std::is_same_v<C, MC::publishHostMatchEnd>) {
                return HC::PublishHostMatchEnd{};
            } else if constexpr (std::is_same_v<C, MC::changeRules>) {
                return HC::ChangeRules{static_cast<host::RuleKey>(c.key), c.value};
            } else if constexpr (std::is_same_v<C, MC::ctfTouchFlag>) {
                return HC::CtfTouchFlag{hostActor(c.actor), c.flagTeam};
            } else if constexpr (std::is_same_v<C, MC::ctfTouchBase>) {
                return HC::CtfTouchBase{hostActor(c.actor)};
            } else if constexpr (std::is_same_v<C, MC::throwSacrificeSoul>) {
                return HC::ThrowSacrificeSoul{hostActor(c.actor), c.aim.yaw, c.aim.pitch};
            } else if constexpr (std::is_same_v<C, MC::setReady>) {
                return HC::SetReady{hostActor(c.actor), c.ready};
            } else if constexpr (std::is_same_v<C, MC::latchPlayerInput>) {
                // Keeps a missing view time apart from a view time of 0: the first stays empty,
                // the second becomes a present value of 0. Testing the number instead of the
                // optional would merge the two.
                const std::optional<int64_t> rewind =
                    c.viewTimeMs ? std::optional<int64_t>(static_cast<int64_t>(*c.viewTimeMs))
                                 : std::nullopt;
                // The last two arguments are packed by the host's own `latch_flags` and
                // `fire_metadata`, so their bit layout is checked against the decoder too.
                // FireWeapon differs: its two words are packed by hand above.
                return HC::LatchPlayerInput{
                    hostActor(c.actor),
                    c.input.view.yaw,
                    c.input.view.pitch,
                    c.input.gameTime,
                    host::latch_flags(buttonsOf(c.input)),
                    host::fire_metadata(static_cast<int32_t>(c.sequence), rewind)};
            } else if constexpr (std::is_same_v<C, MC::movePlayer>) {
                return HC::MovePlayer{hostActor(c.actor), c.movement.aim.yaw, c.movement.aim.pitch,
                                      c.movement.controls, c.movement.stepMs};
            } else if constexpr (std::is_same_v<C, MC::forceReadyAll>) {
                return HC::ForceReadyAll{};
            } else if constexpr (std::is_same_v<C, MC::fillDuelSeats>) {
                return HC::FillDuelSeats{};
            } else if constexpr (std::is_same_v<C, MC::rotateDuelPublicQueue>) {
                return HC::RotateDuelPublicQueue{};
            } else if constexpr (std::is_same_v<C, MC::fillDuelSeatsArenaEntry>) {
                return HC::FillDuelSeatsArenaEntry{};
            } else if constexpr (std::is_same_v<C, MC::advanceProjectilesBy>) {
                return HC::AdvanceProjectilesBy{c.deltaMs};
            } else if constexpr (std::is_same_v<C, MC::setDisplayName>) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(c.name.data());
                return HC{
                    host::set_display_name(hostActor(c.actor), std::span(bytes, c.name.size()))};
            } else {
                // The last branch would otherwise accept any alternative. With this assertion, a
                // new alternative of the machine's command stops the build here until it gets a
                // branch of its own.
                static_assert(std::is_same_v<C, MC::setClientIdle>);
                return HC::SetClientIdle{hostActor(c.actor), c.idle};
            }
        },
        command.value);
}

// Words that hit the rows' edges often, as well as anything at all.
uint64_t drawWord(std::mt19937_64& rng) {
    // Several limits appear with their neighbours, such as 63, 64 and 65, or 65535 and 65536, so
    // that a check that is off by one has a good chance of being hit. The powers of two from 2^32
    // up and the all-ones word reach the upper half of a word.
    static constexpr uint64_t edges[] = {0,
                                         1,
                                         2,
                                         3,
                                         4,
                                         5,
                                         7,
                                         8,
                                         16,
                                         31,
                                         32,
                                         42,
                                         63,
                                         64,
                                         65,
                                         255,
                                         256,
                                         2047,
                                         2048,
                                         65535,
                                         65536,
                                         0xFFFFFFFF,
                                         uint64_t{1} << 32,
                                         uint64_t{1} << 48,
                                         uint64_t{1} << 63,
                                         ~uint64_t{0}};
    // Picks one of four ways with equal chance: a listed edge, a value below 256, a value of
    // random width, or all 64 bits. In the third, a shift by 60 leaves a number from 0 to 15,
    // while a shift by 0 keeps the whole word. The remainder keeps the shift below 64, where it is
    // defined.
    switch (rng() % 4) {
        case 0:
            return edges[rng() % std::size(edges)];
        case 1:
            return rng() & 0xFF;
        case 2:
            return rng() >> (rng() % 64);
        default:
            return rng();
    }
}

// Draws random records, skips those the decoder refuses and sends the rest through hostCommandOf
// and the host's encoder. The final loop makes sure that the skipping did not leave a tag
// untested.
TEST(CommandRoundTripCheck, TheHostsEncoderWritesEveryAcceptedRecordBack) {
    // The fixed seed makes a failure repeatable. The standard fixes the output of this generator,
    // and the draws use plain remainders instead of the library's distributions, whose results may
    // differ between implementations.
    std::mt19937_64 rng(53);
    std::vector<uint8_t> tags;
    // The tags come from the schema itself, so a new row is drawn without a change here. The
    // schema must not be empty, because the draw below takes a remainder by the number of tags.
    for (const auto& row : m::Bridge::Schema::commandSchema()) {
        tags.push_back(static_cast<uint8_t>(row.opcode));
    }
    // One counter for each value a uint8_t can hold, so a tag can be used as the index directly.
    std::vector<unsigned> acceptedByTag(256, 0);
    for (unsigned i = 0; i < 200000; ++i) {
        m::TestSupport::CommandRecord record;
        record.tag = tags[rng() % tags.size()];
        for (auto& w : record.words) {
            // About one word in three is set to zero outright, in addition to the zeros that
            // drawWord returns by itself.
            w = (rng() % 3 == 0) ? 0 : drawWord(rng);
        }
        // The epoch is an argument of the decoder and not part of the record. The same value has
        // to be passed to the second decoding below, or the two commands would not be comparable.
        const uint64_t epoch = drawWord(rng);
        const auto decoded = m::Bridge::Native::tryCommandOfRaw(epoch, record.tag, record.words);
        // A refusal is normal for random words and does not count as a failure.
        if (!decoded) {
            continue;
        }
        ++acceptedByTag[record.tag];
        const auto command = hostCommandOf(*decoded);
        // The tag is widened to int so that the message shows a number and not a character. An
        // ASSERT also leaves the test at once, so after a mismatch the count at the end is not
        // checked.
        ASSERT_TRUE(command) << int{record.tag};
        const host::RawCommand raw = command->raw();
        // The random words can hold bits that the decoder does not read. The encoder cannot bring
        // those back, so its output is compared with the read bits and not with the record itself.
        const auto readBits = m::TestSupport::readBitsOf(record);
        ASSERT_EQ(raw.tag, readBits.tag);
        ASSERT_EQ(raw.words, readBits.words) << command->name();
        // The words are known to equal the read bits by now, so decoding them again shows that the
        // bits left out had no influence on the command.
        const auto again = m::Bridge::Native::tryCommandOfRaw(epoch, raw.tag, raw.words);
        ASSERT_TRUE(again) << command->name();
        ASSERT_TRUE(*again == *decoded) << command->name();
    }
    // Without this check a tag whose records were all refused would pass unnoticed. With 40 rows,
    // for example, a tag would be drawn about 5000 times. EXPECT goes on after a failure, so one
    // run lists all the tags that were missed.
    for (const uint8_t tag : tags) {
        EXPECT_GT(acceptedByTag[tag], 0u) << int{tag};
    }
}

}  // namespace command_round_trip_check_test
