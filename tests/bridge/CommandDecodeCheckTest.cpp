// The host's command records through the machine's own decoder: every
// command decodes to the command the host meant, and a value just outside
// what the machine accepts is refused.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire/command.hpp"
#include "machine/bridge/CommandRecord.hpp"

namespace command_decode_check_test {

namespace host = qz_game_machine::wire_generated;
namespace m = QzGameMachine;
using HC = host::StepCommand;
using MC = m::Command;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// Holds two separately defined command types to one wire form, a tag followed by 64-bit words.
// Each test flattens a host command (HC) with raw(), runs it through decode() and compares the
// result with a machine value written out by hand, so neither side is checked against itself. The
// constants and helpers here supply matching identities to both sides. A table covers the commands
// whole, further tests look at the packed button word, the packed fire word and the cutting of
// names, and the last expects no command at all. The tests share no mutable state and can run in
// any order.
constexpr uint64_t epoch = 9;  // the state's epoch the decoder writes into identities
constexpr qz_game_machine::ActorId A{5, 0xE0E0};
// The same slot and occupant epoch as A, in the machine's type; the two must change together,
// since expected commands use this one wherever the host side uses A. 0xE0E0 differs from the
// machine epoch 9, so a decoder that mixed up the two epochs would fail the comparison.
const m::ActorId a{5, m::OccupantEpoch{0xE0E0}};
// What the host's fields {11, A, 12} must become: map revision 11, the actor, view revision 12.
// The host record carries no machine epoch, so both MachineEpoch values here have to come from the
// epoch handed to the decoder.
const m::ForcedViewId view{m::MachineEpoch{epoch},
                           m::MapId{m::MachineEpoch{epoch}, m::MapRevision{11}}, a,
                           m::ViewRevision{12}};

// The host sends just an actor and a serial, and the decoder adds the machine epoch.
// activate_human(A, 2, ...) is therefore expected to yield token(2).
m::ReservationToken token(uint64_t serial) {
    return m::ReservationToken{m::MachineEpoch{epoch}, a, m::ReservationSerial{serial}};
}

// Empty when the decoder refuses the record, so callers must test the result before reading it.
std::optional<MC> decode(const host::RawCommand& raw) {
    return m::Bridge::Native::tryCommandOfRaw(epoch, raw.tag, raw.words);
}

std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Fields not named here keep the type's defaults. Whole inputs are compared later, so a flag the
// decoder sets by mistake shows up as well as one it misses.
m::PlayerInput inputWith(m::View view_, uint64_t gameTime) {
    m::PlayerInput input;
    input.view = view_;
    input.gameTime = gameTime;
    return input;
}

struct Case {
    HC command;
    MC expected;
};

// One row for each command, with the expected side written by hand because the two sides order
// their arguments differently: the host's pickup {A, 4, 25, 0xABC} becomes {a, 0xABC, 4, 25}.
// Enumerators are pinned to plain numbers in places, such as Timeout to 4 and Kick to 3. A new
// command needs a row here and a higher count in the test that reads this table.
std::vector<Case> everyCommand() {
    // Must agree with the LatchPlayerInput row, which sends view -1 and 2 and game time 1000, and
    // with the four buttons set on the host side below.
    m::PlayerInput latched = inputWith(m::View{-1, 2}, 1000);
    latched.back = true;
    latched.fire3 = true;
    latched.kill = true;
    latched.throwSoul = true;
    const host::LatchButtons buttons{.back = true, .fire3 = true, .kill = true, .throw_soul = true};

    // Coordinates travel as the bit patterns of 32-bit floats, so the comparison is exact, with no
    // rounding allowance. Widening to 64 bits here and narrowing again in the row loses nothing.
    const uint64_t oneBits = std::bit_cast<uint32_t>(1.0f);
    const uint64_t twoBits = std::bit_cast<uint32_t>(-2.5f);
    const uint64_t zBits = std::bit_cast<uint32_t>(64.0f);
    // The row sends the supplies as 2 | (1 << 2) = 6. Read two bits at a time from the low end,
    // that gives 2, 1 and 0, which must come out as this loadout.
    const m::NpcLoadout loadout{m::WeaponSupply::armed, m::WeaponSupply::decisionOnly,
                                m::WeaponSupply::none};

    // fire-weapon's timing words, filled as the machine reads them: w6 the
    // sequence's low half and the issue time above it, w7 the claimed time,
    // the rewind limit in bits 32 to 47 and the rewind flag in bit 48.
    const int32_t sequence = -3;
    // The sequence is cast to 32 bits unsigned before it is merged: -3 becomes 0xFFFFFFFD and the
    // word 0x00001388FFFFFFFD. Widened directly, its sign would fill the upper half with ones and
    // wipe out the 5000.
    const uint64_t inputTiming = (uint64_t{5000} << 32) | static_cast<uint32_t>(sequence);
    // Decodes to a claimed time of 4900, a limit of 200 and a true flag. Bit 48 is the highest bit
    // this word may use; the refusal test sets bit 49.
    const uint64_t rewindFacts = 4900 | (uint64_t{200} << 32) | (uint64_t{1} << 48);

    return {
        {HC::AdvanceGameBy{33}, MC::advanceGameBy{33}},
        {HC::SweepTimeouts{1234}, MC::sweepTimeouts{m::MonotonicTimeNs{1234}}},
        {HC::BeginHuman{9, 77}, MC::beginHuman{9, m::MonotonicTimeNs{77}}},
        {host::activate_human(A, 2, 3, bytesOf("Player")),
         MC::activateHuman{token(2), m::MonotonicTimeNs{3}, "Player"}},
        {HC::AbortHuman{A, 2, host::RejectReason::Timeout}, MC::abortHuman{token(2), 4}},
        {HC::HumanActivity{A, 88}, MC::humanActivity{a, m::MonotonicTimeNs{88}}},
        {HC::DropHuman{A, host::DropReason::Kick}, MC::dropHuman{a, 3}},
        {HC::MarkDead{A}, MC::markDead{a}},
        {HC::Respawn{A}, MC::respawn{a}},
        {HC::AckForcedView{11, A, 12}, MC::acknowledgeForcedView{view}},
        {HC::StartMatch{}, MC::startMatch{}},
        {HC::FireRocket{A, -1, -2}, MC::fireRocket{a, m::View{-1, -2}}},
        {HC::ToSpectator{A}, MC::toSpectator{a}},
        {HC::ToPlayer{A}, MC::toPlayer{a}},
        {HC::ApplyKernelPickup{A, 4, 25, 0xABC}, MC::applyKernelPickup{a, 0xABC, 4, 25}},
        {HC::RotateDuel{}, MC::rotateDuel{}},
        {HC::ToTeam{A, 2}, MC::toTeam{a, 2}},
        {HC::ChangeMode{host::GameMode::Sacrifice}, MC::changeMode{RespawnMode::sacrifice}},
        {HC::PublishHostMatchEnd{}, MC::publishHostMatchEnd{}},
        {HC::CtfTouchFlag{A, 2}, MC::ctfTouchFlag{a, 2}},
        {HC::CtfTouchBase{A}, MC::ctfTouchBase{a}},
        {HC::SetReady{A, true}, MC::setReady{a, true}},
        {HC::ForceReadyAll{}, MC::forceReadyAll{}},
        {HC::FillDuelSeats{}, MC::fillDuelSeats{}},
        {HC::AddBot{}, MC::addBot{}},
        {HC::AdvanceProjectilesBy{16}, MC::advanceProjectilesBy{16}},
        {HC::MovePlayer{A, 16384, -16384, 31, 64},
         MC::movePlayer{a, m::PlayerMovement{m::View{16384, -16384}, 31, 64}}},
        {HC::ResolveFrameContacts{}, MC::resolveFrameContacts{}},
        {HC::ActivateRuntimeTrigger{A, 65535}, MC::activateRuntimeTrigger{a, 65535}},
        {HC::RemoveBot{A}, MC::removeBot{a}},
        {HC::DecideBot{A, 0x4097700000000000}, MC::decideBot{a, 0x4097700000000000}},
        {HC::ClearFramePublication{}, MC::clearFramePublication{}},
        {HC::PublishForcedView{11, A, 12, -3}, MC::publishForcedView{view, -3}},
        {HC::AckClientForcedView{11, A, 12, 40}, MC::acknowledgeClientForcedView{view, 40}},
        {host::set_display_name(A, bytesOf("Player")), MC::setDisplayName{a, "Player"}},
        {HC::ChangeRules{host::RuleKey::RailTrail, 500},
         MC::changeRules{500, m::RuleKey::railTrail}},
        {HC::LatchPlayerInput{A, -1, 2, 1000, host::latch_flags(buttons),
                              host::fire_metadata(-1, 1000)},
         MC::latchPlayerInput{a, latched, -1, 1000}},
        {HC::FireRailHitscan{A, 1, 2, 0xFF},
         MC::fireRailHitscan{a, m::HitscanShot{m::View{1, 2}, 0xFF}}},
        {HC::FireShaftHitscan{A, 3, 4, 0x81},
         MC::fireShaftHitscan{a, m::HitscanShot{m::View{3, 4}, 0x81}}},
        {HC::SetClientIdle{A, true}, MC::setClientIdle{a, true}},
        {HC::PlayerSuicide{A}, MC::playerSuicide{a}},
        {HC::ThrowSacrificeSoul{A, 100, -100}, MC::throwSacrificeSoul{a, m::View{100, -100}}},
        {HC::InitializeBotBrain{A, host::BotProfile::NoviceV1, 0xBEEF},
         MC::initializeBotBrain{a, 0xBEEF, m::BotProfile::noviceV1}},
        {HC::SpawnNpc{host::BotProfile::ModernV1, 2 | (1 << 2), static_cast<uint32_t>(oneBits),
                      static_cast<uint32_t>(twoBits), static_cast<uint32_t>(zBits), -32768, 99},
         MC::spawnNpc{loadout,
                      m::NpcPose{Vec3F32{F32Bits{static_cast<uint32_t>(oneBits)},
                                         F32Bits{static_cast<uint32_t>(twoBits)},
                                         F32Bits{static_cast<uint32_t>(zBits)}},
                                 -32768},
                      99, m::BotProfile::modernV1}},
        {HC::AdvanceNpcs{33, 0x3FF0000000000000}, MC::advanceNpcs{33, 0x3FF0000000000000}},
        {HC::DamageNpcsHitscan{A, host::HitscanWeapon::Shaft, -5, 6, 0xFFFFFFFF, true},
         MC::damageNpcsHitscan{a, m::NpcHitscanShot{1, m::View{-5, 6}, 0xFFFFFFFF, true}}},
        {HC::ConfigureNpcActivation{7, 200}, MC::configureNpcActivation{7, 200}},
        {HC::ConfigureOrderedChallenge{5}, MC::configureOrderedChallenge{5}},
        {HC::TouchChallengeZone{65535}, MC::touchChallengeZone{65535}},
        {HC::ConfigureTrainingGoal{A, host::TrainingGoalKind::OrderedZones, 60000, 9},
         MC::configureTrainingGoal{a, 60000, 2, 9}},
        {HC::FireWeapon{A, host::GameFireWeapon::Shaft, -7, 8, inputTiming, rewindFacts},
         MC::fireWeapon{a, m::View{-7, 8}, m::FireWeaponTiming{sequence, 5000, 4900, 200, true},
                        MC::fireWeapon::shaft}},
        {HC::RotateDuelPublicQueue{}, MC::rotateDuelPublicQueue{}},
        {HC::FillDuelSeatsArenaEntry{}, MC::fillDuelSeatsArenaEntry{}},
    };
}

// Compares the constructor before the whole command, so a failure tells a wrong command kind from
// a wrong argument.
TEST(CommandDecodeCheck, EveryCommandDecodesAsMeant) {
    const auto cases = everyCommand();
    std::set<size_t> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.name());
        // Records which alternative the host command holds, so two rows for the same command count
        // once.
        covered.insert(c.command.value.index());
        const auto decoded = decode(c.command.raw());
        // Has to be an ASSERT, because the lines after it dereference the result. A refusal here
        // ends the whole test, leaving the later rows unchecked.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->constructor(), c.expected.constructor());
        EXPECT_TRUE(*decoded == c.expected);
        // The host's wire name is the machine's for the command it becomes.
        EXPECT_EQ(m::commandWireName(decoded->constructor()), std::optional(c.command.name()));
    }
    // Fails if a row is dropped or replaced by a second row for another command. Raise it together
    // with each row added for a new command.
    EXPECT_EQ(covered.size(), 53u);
}

// Sets one button at a time and compares the entire input, so a button that lands on a neighbour's
// flag, or sets two flags, fails.
TEST(CommandDecodeCheck, LatchedButtonsLandOnTheirOwnFlags) {
    struct One {
        host::LatchButtons buttons;
        // Pointer to the machine's flag for this button, which lets the loop set it on a default
        // input without a branch per button.
        bool m::PlayerInput::* flag;
    };
    const std::vector<One> each{
        {{.forward = true}, &m::PlayerInput::forward},
        {{.back = true}, &m::PlayerInput::back},
        {{.left = true}, &m::PlayerInput::left},
        {{.right = true}, &m::PlayerInput::right},
        {{.jump = true}, &m::PlayerInput::jump},
        {{.fire1 = true}, &m::PlayerInput::fire1},
        {{.fire2 = true}, &m::PlayerInput::fire2},
        {{.fire3 = true}, &m::PlayerInput::fire3},
        {{.kill = true}, &m::PlayerInput::kill},
        {{.ready = true}, &m::PlayerInput::ready},
        {{.throw_soul = true}, &m::PlayerInput::throwSoul},
    };
    for (size_t i = 0; i < each.size(); ++i) {
        SCOPED_TRACE(i);
        // View, time and fire word are all zero, leaving the button's flag as the one difference
        // from a default input.
        const HC command = HC::LatchPlayerInput{A, 0, 0, 0, host::latch_flags(each[i].buttons), 0};
        const auto decoded = decode(command.raw());
        ASSERT_TRUE(decoded);
        m::PlayerInput expected;
        expected.*each[i].flag = true;
        EXPECT_EQ(std::get<MC::latchPlayerInput>(decoded->value).input, expected);
    }
}

// A sequence and an optional view time share one word, and each must come back without disturbing
// the other.
TEST(CommandDecodeCheck, FireMetadataAsTheMachineReadsIt) {
    struct Meta {
        int32_t sequence;
        // Signed, so that a row can pass a negative time, while the decoded view time is unsigned
        // or absent.
        std::optional<int64_t> rewind;
        std::optional<uint64_t> viewTime;
    };
    // An absent time and -1 both decode to no view time, whereas 0 is a real time and must stay
    // distinct from absent. The extreme sequences show that the sign survives packing, and the
    // last row fills both parts with 0x7FFFFFFF.
    const std::vector<Meta> cases{
        {7, std::nullopt, std::nullopt},
        {7, 1000, 1000},
        {7, -1, std::nullopt},
        {-1, 0, 0},
        {INT32_MIN, std::nullopt, std::nullopt},
        {INT32_MAX, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const Meta& c : cases) {
        SCOPED_TRACE(c.sequence);
        const HC command =
            HC::LatchPlayerInput{A, 0, 0, 0, 0, host::fire_metadata(c.sequence, c.rewind)};
        const auto decoded = decode(command.raw());
        ASSERT_TRUE(decoded);
        const auto& latch = std::get<MC::latchPlayerInput>(decoded->value);
        EXPECT_EQ(latch.sequence, c.sequence);
        EXPECT_EQ(latch.viewTimeMs, c.viewTime);
    }
}

// The limit is 16 bytes: of the 20 letters A to T, the first 16, up to P, remain. The cut has to
// happen in the host's builder functions, because the decoder refuses a record that states a
// length of 17.
TEST(CommandDecodeCheck, LongDisplayNamesArriveCut) {
    const auto decoded =
        decode(HC{host::set_display_name(A, bytesOf("ABCDEFGHIJKLMNOPQRST"))}.raw());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(std::get<MC::setDisplayName>(decoded->value).name, "ABCDEFGHIJKLMNOP");
    // An empty name is a valid record that decodes to an empty string, not a refusal.
    const auto empty = decode(HC{host::set_display_name(A, {})}.raw());
    ASSERT_TRUE(empty);
    EXPECT_EQ(std::get<MC::setDisplayName>(empty->value).name, "");

    // Activation carries the name in a different record with its own builder, so the cut and the
    // empty name are checked again there.
    const auto joined =
        decode(HC{host::activate_human(A, 2, 3, bytesOf("ABCDEFGHIJKLMNOPQRST"))}.raw());
    ASSERT_TRUE(joined);
    EXPECT_EQ(std::get<MC::activateHuman>(joined->value).name, "ABCDEFGHIJKLMNOP");
    const auto nameless = decode(HC{host::activate_human(A, 2, 3, {})}.raw());
    ASSERT_TRUE(nameless);
    EXPECT_EQ(std::get<MC::activateHuman>(nameless->value).name, "");
}

// Spoils one value per record and expects no command back. Many rows sit one step past a value the
// full table accepts: team 2 passes and 3 does not, a move of 64 passes and 65 does not, controls
// 31 pass and 32 do not.
TEST(CommandDecodeCheck, ValuesJustOutsideAreRefused) {
    // Overwrites one word in a copy of the record. Words are numbered from 1, as in w1 to w7, so
    // word 6 is words[5]; passing 0 would index outside the array.
    const auto withWord = [](const HC& command, size_t word, uint64_t value) {
        host::RawCommand raw = command.raw();
        raw.words[word - 1] = value;
        return raw;
    };
    struct Refused {
        const char* what;
        host::RawCommand raw;
    };
    // Casts produce enum values the host has no name for, and names are built as direct records to
    // bypass the cutting builders. Loadout 3 overfills a two-bit supply, and 64 sets a bit above
    // the three supplies. Latch flags 2048 is bit 11, one past the room eleven buttons need. The
    // length 2^63 has a zero low half, so a decoder that narrowed it would take it for an empty
    // name. The closing rows require words a command does not use to be zero.
    const std::vector<Refused> cases{
        {"to-team 3", HC{HC::ToTeam{A, 3}}.raw()},
        {"move-player dt 0", HC{HC::MovePlayer{A, 0, 0, 0, 0}}.raw()},
        {"move-player dt 65", HC{HC::MovePlayer{A, 0, 0, 0, 65}}.raw()},
        {"move-player controls 32", HC{HC::MovePlayer{A, 0, 0, 32, 1}}.raw()},
        {"pickup kind 5", HC{HC::ApplyKernelPickup{A, 5, 0, 0}}.raw()},
        {"ctf flag team 0", HC{HC::CtfTouchFlag{A, 0}}.raw()},
        {"ctf flag team 3", HC{HC::CtfTouchFlag{A, 3}}.raw()},
        {"slot 8", HC{HC::MarkDead{{8, 0}}}.raw()},
        {"abort reason 5", HC{HC::AbortHuman{A, 0, static_cast<host::RejectReason>(5)}}.raw()},
        {"drop reason 4", HC{HC::DropHuman{A, static_cast<host::DropReason>(4)}}.raw()},
        {"mode 8", HC{HC::ChangeMode{static_cast<host::GameMode>(8)}}.raw()},
        {"rule key bot-inaccuracy", HC{HC::ChangeRules{host::RuleKey::BotInaccuracy, 0}}.raw()},
        {"rule key 39", HC{HC::ChangeRules{static_cast<host::RuleKey>(39), 0}}.raw()},
        {"profile 5", HC{HC::InitializeBotBrain{A, static_cast<host::BotProfile>(5), 0}}.raw()},
        {"loadout 3", HC{HC::SpawnNpc{host::BotProfile::LegacyV1, 3, 0, 0, 0, 0, 0}}.raw()},
        {"loadout 64", HC{HC::SpawnNpc{host::BotProfile::LegacyV1, 64, 0, 0, 0, 0, 0}}.raw()},
        {"hitscan weapon 2",
         HC{HC::DamageNpcsHitscan{A, static_cast<host::HitscanWeapon>(2), 0, 0, 0, false}}.raw()},
        {"goal kind 3",
         HC{HC::ConfigureTrainingGoal{A, static_cast<host::TrainingGoalKind>(3), 0, 0}}.raw()},
        {"fire weapon 3",
         HC{HC::FireWeapon{A, static_cast<host::GameFireWeapon>(3), 0, 0, 0, 0}}.raw()},
        {"name length 17", HC{HC::SetDisplayName{A, 17, 0, 0}}.raw()},
        {"activation name length 17", HC{HC::ActivateHuman{A, 0, 0, 17, 0, 0}}.raw()},
        {"activation name length 2^63",
         HC{HC::ActivateHuman{A, 0, 0, uint64_t{1} << 63, 0, 0}}.raw()},
        {"latch flags 2048", HC{HC::LatchPlayerInput{A, 0, 0, 0, 2048, 0}}.raw()},
        {"rewind facts bit 49",
         HC{HC::FireWeapon{A, host::GameFireWeapon::Rail, 0, 0, 0, uint64_t{1} << 49}}.raw()},
        {"unused w1 of resolve-frame-contacts", withWord(HC::ResolveFrameContacts{}, 1, 1)},
        {"unused w7 of resolve-frame-contacts", withWord(HC::ResolveFrameContacts{}, 7, 1)},
        {"unused w6 of set-display-name", withWord(HC::SetDisplayName{A, 0, 0, 0}, 6, 1)},
        {"unused w3 of change-rules",
         withWord(HC::ChangeRules{host::RuleKey::StartHealth, 100}, 3, 1)},
        {"unused w6 of fire-rail-hitscan", withWord(HC::FireRailHitscan{A, 0, 0, 1}, 6, 1)},
        {"unused w5 of throw-sacrifice-soul", withWord(HC::ThrowSacrificeSoul{A, 0, 0}, 5, 1)},
        {"unused w2 of touch-challenge-zone", withWord(HC::TouchChallengeZone{1}, 2, 1)},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        // An EXPECT, so one accepted record does not hide the rows after it. The decoder must
        // return nothing, not clamp the value into range.
        EXPECT_FALSE(decode(c.raw));
    }
}

}  // namespace command_decode_check_test
