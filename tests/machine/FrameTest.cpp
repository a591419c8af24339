// The frame run against recording steps: what it issues, in which order and
// with which arguments, how it reads the state between commands, and how it
// fails. The steps here stand in for the machine's own routing.
#include "machine/Frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/step/Apply.hpp"
#include "machine/types/FrameError.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace FrameTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

using StepResult = std::expected<Commit, Error>;
using Handler = std::function<std::optional<StepResult>(const VersionedState&, const Request&)>;

// The monotonic clock reading given to the frames here. It is separate from game time, which the
// states set on their own, usually to kStartMs, so a mix-up of the two clocks shows up as a wildly
// wrong number.
constexpr uint64_t kNowNs = 5'000'000'000;
constexpr uint64_t kStartMs = 1000;

// The default 16 ms lies inside the accepted range of 1 to 64, and the epoch is the one the built
// states carry, so a frame made here passes both entry checks unless a test alters the input.
FrameInput frameInput(uint64_t deltaMs = 16) {
    return FrameInput{TestStates::kEpoch, 9, deltaMs, kNowNs, 0, 0};
}

// Goes through the machine's own finishCommit, so the revision rises by one as in a real step. The
// marker lands in the first field of each effect, which lets a test tell from the effect list
// alone which commit an effect came from, and in what order.
StepResult commitCore(const VersionedState& state, Core core, uint64_t effectCount = 0,
                      uint64_t marker = 0) {
    std::vector<TransientEffect> effects(
        effectCount, TransientEffect{TransientEffect::ClockRegressed{marker, 0}});
    return finishCommit(state, std::move(core), std::move(effects));
}

// Even with an equal core this is a full commit: the revision still advances, which is why the
// tests can count commits by looking at revisions.
StepResult commitUnchanged(const VersionedState& state) {
    return commitCore(state, state.core);
}

// Records every request with the revision it was made on, lets the handler
// answer it, and otherwise commits the state unchanged.
struct RecordingStep {
    // Filled before the handler is asked, so a refused request is listed too, and inside the
    // handler requests.size() already counts the request being answered.
    std::vector<Request> requests;
    // Runs parallel to requests: entry i is the revision of the state that request i was given,
    // which can be compared with the version written in the request itself.
    std::vector<uint64_t> revisions;
    // May be empty. Returning nullopt means "not mine" and falls through to the unchanged commit;
    // returning an unexpected error refuses the request.
    Handler handler;

    // The returned step captures this, so the recording must stay alive and in place for as long
    // as the step is used.
    FrameStep step() {
        return [this](const VersionedState& state, const Request& request) -> StepResult {
            requests.push_back(request);
            revisions.push_back(state.revision.value);
            if (handler)
                if (std::optional<StepResult> answer = handler(state, request))
                    return std::move(*answer);
            return commitUnchanged(state);
        };
    }

    // Reduces the requests to their command tags, so that a whole frame's order can be compared in
    // one assertion without spelling out the arguments.
    std::vector<uint8_t> constructors() const {
        std::vector<uint8_t> out;
        for (const Request& request : requests) out.push_back(request.command.constructor());
        return out;
    }
};

// Gives null when the request holds another command. The pointer reaches into the request, so it
// is valid only while that request stays where it is; a later push_back into the same vector can
// invalidate it.
template <typename C>
const C* as(const Request& request) {
    return std::get_if<C>(&request.command.value);
}

// Reads the tag from a default-made command, so expected lists follow the Command type itself and
// hold no hand-written numbers.
template <typename C>
constexpr uint8_t ctor() {
    return static_cast<uint8_t>(Command(C{}).constructor());
}

ActiveSlot& slotOf(Core& core, uint64_t slot) {
    return TestStates::activeAt(core, slot);
}

// The slot's occupant must be alive: std::get throws on any other life.
AlivePlayer& bodyOf(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(slotOf(core, slot).actor.life.value);
}

// The dead body made alive again where it fell.
void revive(Core& core, uint64_t slot) {
    // The new life is built in full from the dead body before the assignment replaces the old one,
    // so the body is copied out in time. Pose and position stay as they were. The occupant must be
    // dead, or std::get throws.
    PlayerLife& life = slotOf(core, slot).actor.life;
    life = PlayerLife{std::get<DeadPlayer>(life.value).body};
}

// Keeps the alive body inside the dead one, which is what revive later takes back out. The
// occupant must be alive. A respawnAtMs at or before the current game time makes the slot due in
// the same frame's respawn pass.
void kill(Core& core, uint64_t slot, uint64_t respawnAtMs) {
    PlayerLife& life = slotOf(core, slot).actor.life;
    life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{respawnAtMs}}};
}

// Human clients that the sweep never times out.
void keepClients(Core& core) {
    // Needed where the real sweep runs: the frame's clock reading is far below the largest
    // deadline, so no human is removed and the slots a test set up stay occupied. Bots and slots
    // that are not active are passed over.
    for (SlotCell& cell : core.slots)
        if (auto* active = std::get_if<ActiveSlot>(&cell.phase.value))
            if (auto* human = std::get_if<HumanClient>(&active->actor.kind.value))
                human->activityDeadline = MonotonicTimeNs{UINT64_MAX};
}

// Equality alone would accept a deep copy, so the shared parts are also checked for being the same
// storage. The ASSERT guards the dereference after it, but it leaves just this helper, not the
// calling test.
void expectUnchanged(const VersionedState& after, const VersionedState& before) {
    EXPECT_EQ(after, before);
    EXPECT_TRUE(after.core.runtimeTriggers.sharesWith(before.core.runtimeTriggers));
    ASSERT_TRUE(after.core.installedWorld.has_value());
    EXPECT_TRUE(after.core.installedWorld->sharesWith(*before.core.installedWorld));
}

// ---- The two checks before anything runs ----

TEST(FrameRunChecks, EpochBeforeLengthThenLengthRange) {
    // The cases that are wrong in both ways, such as a foreign epoch with 65 ms, must report the
    // epoch, which fixes the order of the two checks. For the length, 0 and 65 are refused while 1
    // and 64 run.
    const VersionedState state = StateBuilder().gameTime(kStartMs).state(3);
    struct Case {
        uint64_t epoch;
        uint64_t deltaMs;
        std::optional<FrameError> error;
    };
    // The neighbours on both sides are tried, so an older epoch is refused just as a newer one is.
    const uint64_t own = TestStates::kEpoch.value;
    const Case cases[] = {
        {own + 1, 65, FrameError::wrongEpoch{TestStates::kEpoch, MachineEpoch{own + 1}}},
        {own + 1, 0, FrameError::wrongEpoch{TestStates::kEpoch, MachineEpoch{own + 1}}},
        {own - 1, 16, FrameError::wrongEpoch{TestStates::kEpoch, MachineEpoch{own - 1}}},
        {own, 0, FrameError::invalidDelta{0}},
        {own, 65, FrameError::invalidDelta{65}},
        {own, UINT64_MAX, FrameError::invalidDelta{UINT64_MAX}},
        {own, 1, std::nullopt},
        {own, 64, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.epoch) + " " + std::to_string(c.deltaMs));
        RecordingStep recording;
        FrameInput input = frameInput(c.deltaMs);
        input.epoch = MachineEpoch{c.epoch};
        const auto result = Machine::runFrameWith(recording.step(), state, input);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            // A failed entry check must come before the first command, so the step has seen
            // nothing at all.
            EXPECT_TRUE(recording.requests.empty());
        } else {
            ASSERT_TRUE(result.has_value()) << repr(result.error());
            EXPECT_FALSE(recording.requests.empty());
        }
    }
}

// ---- The commands in order, with their arguments ----

TEST(FrameRunOrder, EveryCommandInOrderOnTheCurrentVersion) {
    // Slots 1 and 4 are the only bots that decide: slot 2 is dead and slot 6 is spectating. Slot 2
    // is due at 6000 while the stubbed clock stays at 1000, so no respawn follows the contacts.
    StateBuilder builder;
    builder.gameTime(kStartMs)
        .human(0)
        .bot(1)
        .seat(2, {.kind = SeatKind::bot, .life = SeatLife::dead, .respawnAtMs = kStartMs + 5000})
        .bot(4)
        .bot(6, SeatLife::spectating);
    VersionedState state = builder.state(40);
    // Slot 4 holds fire2, which is weapon 1, and so accounts for the single shot. The inaccuracy
    // is set to a value of its own so that the bots' argument can be told from the one for the
    // npcs.
    TestStates::editCore(state, [](Core& core) {
        core.rules.botInaccuracy = 0x4059000000000000;  // 100.0
        slotOf(core, 4).actor.input.fire2 = true;
    });

    RecordingStep recording;
    // Each commit carries one effect naming its position in the frame.
    uint64_t commits = 0;
    // The counter gives the first commit marker 0, the second marker 1 and so on, so the report's
    // effects must come out as 0 to 8 if the frame appends them in commit order.
    recording.handler = [&](const VersionedState& s, const Request&) -> std::optional<StepResult> {
        return commitCore(s, s.core, 1, commits++);
    };
    const auto result = Machine::runFrameWith(recording.step(), state, frameInput(23));
    ASSERT_TRUE(result.has_value()) << repr(result.error());

    const std::vector<uint8_t> expected = {
        ctor<Command::sweepTimeouts>(),
        ctor<Command::advanceGameBy>(),
        ctor<Command::advanceNpcs>(),
        ctor<Command::decideBot>(),
        ctor<Command::decideBot>(),
        ctor<Command::allMovement>(),
        ctor<Command::fireWeapon>(),
        ctor<Command::advanceProjectilesBy>(),
        ctor<Command::resolveFrameContacts>(),
    };
    // This must be fatal: the lines below index the requests and dereference the result of as,
    // which would be null if a command stood in another place.
    ASSERT_EQ(recording.constructors(), expected);
    const std::vector<Request>& r = recording.requests;
    EXPECT_EQ(as<Command::sweepTimeouts>(r[0])->observed.value, kNowNs);
    EXPECT_EQ(as<Command::advanceGameBy>(r[1])->deltaMs, 23u);
    // These bits are 1500.0, the fixed npc inaccuracy, and not the 100.0 from the rules, which
    // goes to the bot decisions alone.
    EXPECT_EQ(*as<Command::advanceNpcs>(r[2]), (Command::advanceNpcs{23, 0x4097700000000000}));
    EXPECT_EQ(*as<Command::decideBot>(r[3]), (Command::decideBot{seatId(1), 0x4059000000000000}));
    EXPECT_EQ(*as<Command::decideBot>(r[4]), (Command::decideBot{seatId(4), 0x4059000000000000}));
    EXPECT_EQ(as<Command::allMovement>(r[5])->deltaMs, 23);
    EXPECT_EQ(as<Command::fireWeapon>(r[6])->actor, seatId(4));
    EXPECT_EQ(as<Command::fireWeapon>(r[6])->weapon, 1);
    EXPECT_EQ(as<Command::advanceProjectilesBy>(r[7])->deltaMs, 23u);

    // Request i must name the revision left by the commit before it: the sweep is made on 40, the
    // time advance on 41, and the contacts, the ninth command, on 48. The state passed along must
    // agree with the version in the request.
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].version, (MachineVersion{TestStates::kEpoch, Revision{40 + i}}));
        EXPECT_EQ(r[i].schemaVersion, 1);
        EXPECT_EQ(recording.revisions[i], 40 + i);
    }
    // Nine commits on revision 40 leave the state at 49.
    EXPECT_EQ(result->state.revision.value, 40 + r.size());
    ASSERT_EQ(result->effects.size(), r.size());
    for (size_t i = 0; i < r.size(); ++i)
        EXPECT_EQ(result->effects[i], (TransientEffect{TransientEffect::ClockRegressed{i, 0}}));
}

// The sweep and the time advance are the machine's own; the rest stubbed.
std::optional<StepResult> realClock(const VersionedState& s, const Request& r) {
    // Passing these two to apply lets game time and the match phase really change, so the frame
    // has to react to the state after the advance. A handler using this needs a well-formed state
    // and human deadlines that have not run out.
    if (as<Command::sweepTimeouts>(r) != nullptr || as<Command::advanceGameBy>(r) != nullptr)
        return apply(s, r);
    return std::nullopt;
}

// Respawns by reviving the body where it lies.
std::optional<StepResult> reviveOnRespawn(const VersionedState& s, const Request& r) {
    const auto* respawn = as<Command::respawn>(r);
    if (respawn == nullptr) return std::nullopt;
    Core core = s.core;
    revive(core, respawn->actor.slot);
    return commitCore(s, std::move(core), 1, respawn->actor.slot);
}

// The decision rests on the phase after the time advance, not on the phase the frame began with. A
// 16 ms frame moves the clock from 1000 to 1016: an end at 1017 is still ahead, so two commands
// are issued, while an end at 1016 is reached and the whole frame runs.
TEST(FrameRunOrder, PostMatchStopsAfterTheTimeAdvanceUnlessItEnds) {
    struct Case {
        const char* name;
        uint64_t restartAfterMs;  // of the post-match, counted from the frame's start
        bool stops;
    };
    const Case cases[] = {
        {"intermission goes on", 10'000, true},
        {"intermission goes on for 1 ms more", 17, true},
        {"intermission ends in this frame", 16, false},
        {"intermission ended before", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VersionedState state =
            StateBuilder()
                .gameTime(kStartMs)
                .phase(MatchPhase::postMatch)
                .human(0)
                .bot(1)
                .seat(2, {.kind = SeatKind::bot, .life = SeatLife::dead, .respawnAtMs = 0})
                .state(5);
        // The held button gives the restarted frame a shot to issue, and slot 2, due since time 0,
        // gives it a respawn, so the full list is covered.
        TestStates::editCore(state, [&](Core& core) {
            core.match.endedAt = GameTime{kStartMs + c.restartAfterMs};
            slotOf(core, 0).actor.input.fire1 = true;
            keepClients(core);
        });
        // The edits bypass the builder's own setup and the real clock steps run on the result, so
        // the state is checked before use.
        ASSERT_TRUE(VersionedState::wellFormed(state));
        RecordingStep recording;
        // The clock commands are tried first, then the respawn; whatever neither takes falls
        // through to the unchanged commit.
        recording.handler = [](const VersionedState& s,
                               const Request& r) -> std::optional<StepResult> {
            if (auto clock = realClock(s, r)) return clock;
            return reviveOnRespawn(s, r);
        };
        const auto result = Machine::runFrameWith(recording.step(), state, frameInput(16));
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        // One decision stands here although there are two bots, since slot 2 is dead when the bots
        // decide.
        const std::vector<uint8_t> whole = {
            ctor<Command::sweepTimeouts>(),
            ctor<Command::advanceGameBy>(),
            ctor<Command::advanceNpcs>(),
            ctor<Command::decideBot>(),
            ctor<Command::allMovement>(),
            ctor<Command::fireWeapon>(),
            ctor<Command::advanceProjectilesBy>(),
            ctor<Command::resolveFrameContacts>(),
            ctor<Command::respawn>(),
        };
        // A post-match that goes on leaves just the sweep and the time advance.
        const std::vector<uint8_t> expected =
            c.stops ? std::vector<uint8_t>(whole.begin(), whole.begin() + 2) : whole;
        EXPECT_EQ(recording.constructors(), expected);
        EXPECT_EQ(result->state.revision.value, 5 + expected.size());
        // A post-match that ends goes over to warmup inside the time advance, and the rest of the
        // same frame already plays in it.
        EXPECT_EQ(result->state.core.match.phase,
                  c.stops ? MatchPhase::postMatch : MatchPhase::warmup);
    }
}

// ---- Held fire ----

struct FireCase {
    const char* name;
    bool bot = false;
    bool alive = true;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    // A bit mask of disabled weapons: 1 for the rail, 2 for the rocket, 4 for the shaft. The value
    // 3 therefore leaves the shaft alone, and bits above these three have no effect.
    uint32_t noWeapon = 0;
    std::optional<RewindClaim> claim = std::nullopt;
    // Bit 1 allows rewinding for the rail and bit 2 for the shaft. 0xFFFFFFFD has every bit but
    // the shaft's, so a shaft claim under it is not rewound.
    uint32_t antilagMask = 0;
    std::optional<uint8_t> weapon = std::nullopt;  // none: no shot is issued
    FireWeaponTiming timing = {};
};

// These values all differ from one another, so a timing with two fields swapped cannot pass. The
// negative sequence also shows that the sign is carried through.
constexpr int64_t kSequence = -77;
constexpr uint64_t kIssuedMs = 930;
constexpr uint64_t kClaimMs = 901;
constexpr uint16_t kMaxRewindMs = 180;
constexpr uint64_t kPose = 6;

// Code 1 claims a rail shot and code 2 a shaft shot. The default pose matches the one the tests
// give the body.
RewindClaim claimFor(uint64_t code, uint64_t pose = kPose) {
    return RewindClaim{kClaimMs, pose, code};
}

// An accepted claim hands over the issue time and the claimed time even when the anti-lag mask
// forbids the rewind; the mask changes the last flag alone.
FireWeaponTiming claimed(bool rewind) {
    return FireWeaponTiming{kSequence, kIssuedMs, kClaimMs, kMaxRewindMs, rewind};
}
// Without a usable claim both times are zero, but the input's sequence and the frame's rewind
// limit are still passed on.
const FireWeaponTiming unclaimed{kSequence, 0, 0, kMaxRewindMs, false};

// The first held button whose weapon is enabled wins, in the order rail, rocket, shaft. With all
// three held and mask 3, fire1 and fire2 are passed over and weapon 2 is fired. A disabled
// weapon's button is not turned into another weapon's shot.
TEST(FrameRunHeldFire, WeaponTimingAndAimFromTheLatchedInput) {
    const FireCase cases[] = {
        {.name = "fire1 is the rail", .fire1 = true, .weapon = 0, .timing = unclaimed},
        {.name = "fire2 is the rocket", .fire2 = true, .weapon = 1, .timing = unclaimed},
        {.name = "fire3 is the shaft", .fire3 = true, .weapon = 2, .timing = unclaimed},
        {.name = "fire1 before fire2 and fire3",
         .fire1 = true,
         .fire2 = true,
         .fire3 = true,
         .weapon = 0,
         .timing = unclaimed},
        {.name = "fire2 before fire3",
         .fire2 = true,
         .fire3 = true,
         .weapon = 1,
         .timing = unclaimed},
        {.name = "rail disabled: fire1 and fire2 fire the rocket",
         .fire1 = true,
         .fire2 = true,
         .noWeapon = 1,
         .weapon = 1,
         .timing = unclaimed},
        {.name = "rail and rocket disabled: the shaft",
         .fire1 = true,
         .fire2 = true,
         .fire3 = true,
         .noWeapon = 3,
         .weapon = 2,
         .timing = unclaimed},
        {.name = "shaft disabled: fire3 alone fires nothing", .fire3 = true, .noWeapon = 4},
        {.name = "everything disabled", .fire1 = true, .fire2 = true, .fire3 = true, .noWeapon = 7},
        {.name = "other mask bits change nothing",
         .fire1 = true,
         .noWeapon = 0xFFF8,
         .weapon = 0,
         .timing = unclaimed},
        {.name = "no button held"},
        {.name = "rail claim with rail anti-lag",
         .fire1 = true,
         .claim = claimFor(1),
         .antilagMask = 1,
         .weapon = 0,
         .timing = claimed(true)},
        {.name = "rail claim with shaft anti-lag only",
         .fire1 = true,
         .claim = claimFor(1),
         .antilagMask = 2,
         .weapon = 0,
         .timing = claimed(false)},
        {.name = "shaft claim with shaft anti-lag",
         .fire3 = true,
         .claim = claimFor(2),
         .antilagMask = 2,
         .weapon = 2,
         .timing = claimed(true)},
        {.name = "shaft claim with rail anti-lag only",
         .fire3 = true,
         .claim = claimFor(2),
         .antilagMask = 0xFFFFFFFD,
         .weapon = 2,
         .timing = claimed(false)},
        {.name = "shaft's claim code on a rail shot",
         .fire1 = true,
         .claim = claimFor(2),
         .antilagMask = 3,
         .weapon = 0,
         .timing = unclaimed},
        {.name = "rail's claim code on a shaft shot",
         .fire3 = true,
         .claim = claimFor(1),
         .antilagMask = 3,
         .weapon = 2,
         .timing = unclaimed},
        {.name = "unknown claim code",
         .fire1 = true,
         .claim = claimFor(3),
         .antilagMask = 3,
         .weapon = 0,
         .timing = unclaimed},
        {.name = "a claim is never the rocket's",
         .fire2 = true,
         .claim = claimFor(1),
         .antilagMask = 3,
         .weapon = 1,
         .timing = unclaimed},
        {.name = "claim of another pose",
         .fire1 = true,
         .claim = claimFor(1, kPose + 1),
         .antilagMask = 1,
         .weapon = 0,
         .timing = unclaimed},
        {.name = "dead occupant still holding fire1: issued without its claim",
         .alive = false,
         .fire1 = true,
         .claim = claimFor(1),
         .antilagMask = 1,
         .weapon = 0,
         .timing = unclaimed},
        {.name = "a bot fires without any timing",
         .bot = true,
         .fire1 = true,
         .claim = claimFor(1),
         .antilagMask = 3,
         .weapon = 0,
         .timing = botFireTiming},
        {.name = "a bot's shaft",
         .bot = true,
         .fire3 = true,
         .claim = claimFor(2),
         .antilagMask = 3,
         .weapon = 2,
         .timing = botFireTiming},
    };
    // Not the default view, so a shot that dropped the latched aim would be noticed.
    const View latchedView{-1234, 456};
    for (const FireCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder;
        // The dead seat is due 100 seconds after the start, which keeps a respawn out of the
        // frame. Slot 3 makes sure the actor in the shot comes from the slot and not from a
        // default.
        builder.gameTime(kStartMs).seat(3, {.kind = c.bot ? SeatKind::bot : SeatKind::human,
                                            .life = c.alive ? SeatLife::alive : SeatLife::dead,
                                            .respawnAtMs = kStartMs + 100'000});
        VersionedState state = builder.state();
        // The bot decision is stubbed to an unchanged commit, so a bot's input is still what is
        // latched here when the shots are read.
        TestStates::editCore(state, [&](Core& core) {
            core.rules.noWeapon = c.noWeapon;
            PlayerInput& input = slotOf(core, 3).actor.input;
            input.view = latchedView;
            input.sequence = kSequence;
            input.gameTime = kIssuedMs;
            input.rewindClaim = c.claim;
            input.fire1 = c.fire1;
            input.fire2 = c.fire2;
            input.fire3 = c.fire3;
            PlayerLife& life = slotOf(core, 3).actor.life;
            // The pose is set on a dead body as well, so in the dead case the claim matches in
            // pose and code and is dropped for the missing life alone.
            if (auto* body = std::get_if<AlivePlayer>(&life.value))
                body->poseRevision = PoseRevision{kPose};
            else
                std::get<DeadPlayer>(life.value).body.poseRevision = PoseRevision{kPose};
        });
        FrameInput input = frameInput();
        input.antilagMask = c.antilagMask;
        input.antilagMaxMs = kMaxRewindMs;

        RecordingStep recording;
        const auto result = Machine::runFrameWith(recording.step(), state, input);
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        std::vector<Command::fireWeapon> shots;
        for (const Request& r : recording.requests)
            if (const auto* fire = as<Command::fireWeapon>(r)) shots.push_back(*fire);
        // Having no expected weapon means the command must not be issued at all, which is
        // different from issuing it and having it refused.
        if (!c.weapon) {
            EXPECT_TRUE(shots.empty());
            continue;
        }
        ASSERT_EQ(shots.size(), 1u);
        // Compares the whole command: actor, latched aim, timing and weapon. For a bot the timing
        // is the fixed all-zero one, even where its input holds a fitting claim.
        EXPECT_EQ(shots[0], (Command::fireWeapon{seatId(3), latchedView, c.timing, *c.weapon}));
    }
}

// Tests the lookup on its own. A claim is found when the body is alive, the pose revisions are
// equal, and the code fits the weapon: 1 with weapon 0, or 2 with weapon 2. The rocket, weapon 1,
// has no code that fits.
TEST(FrameRunHeldFire, RewindClaimOnlyForAnAliveBodyOfTheClaimedPose) {
    struct Case {
        const char* name;
        std::optional<RewindClaim> claim;
        uint8_t weapon;
        bool alive;
        bool found;
    };
    const Case cases[] = {
        {"rail", claimFor(1), 0, true, true},
        {"shaft", claimFor(2), 2, true, true},
        {"rocket", claimFor(1), 1, true, false},
        {"rocket with the shaft code", claimFor(2), 1, true, false},
        {"no claim", std::nullopt, 0, true, false},
        {"code 0", claimFor(0), 0, true, false},
        {"rail with code 2", claimFor(2), 0, true, false},
        {"shaft with code 1", claimFor(1), 2, true, false},
        {"dead", claimFor(1), 0, false, false},
        {"older pose", claimFor(1, kPose - 1), 0, true, false},
        {"newer pose", claimFor(1, kPose + 1), 2, true, false},
        {"weapon out of range", claimFor(1), 3, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = StateBuilder().human(0).core();
        // The reference stays good through the kill below, which replaces the life inside the slot
        // and not the slot.
        ActiveSlot& active = slotOf(core, 0);
        bodyOf(core, 0).poseRevision = PoseRevision{kPose};
        // The kill copies the body with its pose already set, so the pose still matches and death
        // is what rules the claim out.
        if (!c.alive) kill(core, 0, 0);
        active.actor.input.rewindClaim = c.claim;
        const std::optional<RewindClaim> found = tryRewindClaimFor(active, c.weapon);
        EXPECT_EQ(found.has_value(), c.found);
        if (c.found) {
            // The claim comes back unaltered; the lookup filters and does not clamp or rewrite the
            // times.
            EXPECT_EQ(*found, *c.claim);
        }
    }
}

// A refused shot is an ordinary outcome here, unlike a refusal of most other commands. It adds no
// revision and no effects, and the slots after it still get their turn.
TEST(FrameRunHeldFire, RefusedShotsChangeNothingAndTheLoopGoesOn) {
    VersionedState state =
        StateBuilder().gameTime(kStartMs).human(0).human(2).bot(3).bot(5).human(7).state();
    TestStates::editCore(state, [](Core& core) {
        for (const uint64_t slot : std::initializer_list<uint64_t>{0, 2, 3, 5, 7})
            slotOf(core, slot).actor.input.fire2 = true;
    });
    RecordingStep recording;
    std::vector<uint64_t> refused = {0, 3, 7};
    recording.handler = [&](const VersionedState& s,
                            const Request& r) -> std::optional<StepResult> {
        const auto* fire = as<Command::fireWeapon>(r);
        if (fire == nullptr) return std::nullopt;
        // Slots 0, 3 and 7 are refused, so a refusal stands first, in the middle and last in the
        // loop.
        for (const uint64_t slot : refused)
            if (fire->actor.slot == slot)
                return std::unexpected(Error::railCoolingDown{fire->actor, GameTime{5000}});
        return commitCore(s, s.core, 2, fire->actor.slot);
    };
    const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
    ASSERT_TRUE(result.has_value()) << repr(result.error());

    std::vector<uint64_t> shooters;
    std::vector<uint64_t> shotRevisions;
    for (size_t i = 0; i < recording.requests.size(); ++i)
        if (const auto* fire = as<Command::fireWeapon>(recording.requests[i])) {
            shooters.push_back(fire->actor.slot);
            shotRevisions.push_back(recording.revisions[i]);
        }
    EXPECT_EQ(shooters, (std::vector<uint64_t>{0, 2, 3, 5, 7}));
    // Two bots decide first: sweep, time, npcs, 2 decisions, movement.
    EXPECT_EQ(shotRevisions, (std::vector<uint64_t>{6, 6, 7, 7, 8}));
    // Flight and contacts after the two shots that committed.
    EXPECT_EQ(result->state.revision.value, 10u);
    const TransientEffect of2{TransientEffect::ClockRegressed{2, 0}};
    const TransientEffect of5{TransientEffect::ClockRegressed{5, 0}};
    // Each committed shot has two effects and the refused ones have none.
    EXPECT_EQ(result->effects, (std::vector<TransientEffect>{of2, of2, of5, of5}));
}

// The loop must look at the current state for each slot. If it gathered the shooters beforehand,
// slot 1 would still fire after its button was released.
TEST(FrameRunHeldFire, EachSlotIsReadAfterTheShotsBeforeIt) {
    VersionedState state = StateBuilder().gameTime(kStartMs).human(0).human(1).human(3).state();
    TestStates::editCore(state, [](Core& core) {
        slotOf(core, 0).actor.input.fire1 = true;
        slotOf(core, 1).actor.input.fire1 = true;
        slotOf(core, 3).actor.input.fire3 = true;
    });
    RecordingStep recording;
    // Slot 0's rail kills slot 3 and makes slot 1 let go of its button; a
    // shooter that is not alive is refused, as the machine refuses it.
    recording.handler = [&](const VersionedState& s,
                            const Request& r) -> std::optional<StepResult> {
        const auto* fire = as<Command::fireWeapon>(r);
        if (fire == nullptr) return std::nullopt;
        if (!Core::tryAlivePosition(s.core, fire->actor))
            return std::unexpected(Error::combatantNotAlive{fire->actor});
        Core core = s.core;
        // The late respawn time keeps slot 3 dead for the rest of the frame.
        if (fire->actor.slot == 0) {
            kill(core, 3, kStartMs + 100'000);
            slotOf(core, 1).actor.input.fire1 = false;
        }
        return commitCore(s, std::move(core), 1, fire->actor.slot);
    };
    const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
    ASSERT_TRUE(result.has_value()) << repr(result.error());
    std::vector<uint64_t> shooters;
    for (const Request& r : recording.requests)
        if (const auto* fire = as<Command::fireWeapon>(r)) shooters.push_back(fire->actor.slot);
    // Slot 1 is skipped because its button is up by then. Slot 3 is dead but still holds fire3, so
    // its shot is issued and the step refuses it; the loop itself does not filter by life.
    EXPECT_EQ(shooters, (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(
        result->effects,
        (std::vector<TransientEffect>{TransientEffect{TransientEffect::ClockRegressed{0, 0}}}));
}

// ---- Due respawns ----

std::vector<uint64_t> respawnedSlots(const RecordingStep& recording) {
    // Collects the respawns that were requested, in request order, whether or not the step granted
    // them.
    std::vector<uint64_t> slots;
    for (const Request& r : recording.requests)
        if (const auto* respawn = as<Command::respawn>(r)) slots.push_back(respawn->actor.slot);
    return slots;
}

// The occupant epoch is part of the actor's identity. A test that sets it can check that the
// respawn names the present occupant and not just the slot.
Seat deadSeat(SeatKind kind, uint64_t respawnAtMs, uint64_t occupantEpoch = 0) {
    return {.kind = kind,
            .life = SeatLife::dead,
            .occupantEpoch = occupantEpoch,
            .respawnAtMs = respawnAtMs};
}

// A slot is due when its time is at or before game time. The clock is stubbed to stay at 1000, so
// 999 and 1000 are due and 1001 is not. Seats are listed in descending order in the first case, so
// the order has to come from the slots.
TEST(FrameRunRespawns, DueSlotsRespawnInSlotOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> dead;  // slot, respawn time
        std::vector<uint64_t> respawned;
    };
    const Case cases[] = {
        {"all eight",
         {{7, 0}, {6, 0}, {5, 0}, {4, 0}, {3, 0}, {2, 0}, {1, 0}, {0, 0}},
         {0, 1, 2, 3, 4, 5, 6, 7}},
        {"due exactly now and earlier", {{5, kStartMs}, {2, kStartMs - 1}}, {2, 5}},
        {"not yet due", {{1, kStartMs + 1}, {4, kStartMs}}, {4}},
        {"none dead", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder;
        builder.gameTime(kStartMs);
        // The slot number doubles as the occupant epoch, so each slot has a different one, and
        // even slots are human while odd ones are bots.
        for (const auto& [slot, at] : c.dead)
            builder.seat(slot, deadSeat(slot % 2 == 0 ? SeatKind::human : SeatKind::bot, at, slot));
        RecordingStep recording;
        recording.handler = reviveOnRespawn;
        const auto result = Machine::runFrameWith(recording.step(), builder.state(), frameInput());
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        EXPECT_EQ(respawnedSlots(recording), c.respawned);
        // The respawns are the last commands of the frame, so they are found by counting back from
        // the end. With all eight seats dead, six commands come before them and they take indexes
        // 6 to 13.
        for (size_t i = 0; i < c.respawned.size(); ++i) {
            const auto* r = as<Command::respawn>(
                recording.requests[recording.requests.size() - c.respawned.size() + i]);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->actor, seatId(c.respawned[i], c.respawned[i]));
        }
    }
}

// The phase is looked at again after each respawn. Slot 4 is just as due as slot 1, yet it is not
// tried once slot 1's respawn has moved the match to post-match.
TEST(FrameRunRespawns, AMatchEndingRespawnStopsTheRest) {
    VersionedState state = StateBuilder()
                               .gameTime(kStartMs)
                               .seat(1, deadSeat(SeatKind::human, 0))
                               .seat(4, deadSeat(SeatKind::bot, 0))
                               .state();
    RecordingStep recording;
    recording.handler = [](const VersionedState& s, const Request& r) -> std::optional<StepResult> {
        const auto* respawn = as<Command::respawn>(r);
        if (respawn == nullptr) return std::nullopt;
        Core core = s.core;
        revive(core, respawn->actor.slot);
        core.match.phase = MatchPhase::postMatch;
        core.match.endedAt = core.gameNow;
        core.match.result = SlotIndex::tryOf(respawn->actor.slot);
        return commitCore(s, std::move(core));
    };
    const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
    ASSERT_TRUE(result.has_value()) << repr(result.error());
    EXPECT_EQ(respawnedSlots(recording), std::vector<uint64_t>{1});
}

// The refusals of a respawn that a player outlives: the frame goes on
// without that slot.
const Error deferredRefusals[] = {
    Error::respawnNotDue{GameTime{kStartMs}, GameTime{kStartMs + 1}},
    Error::teamAssignmentRequired{},
    Error::mapNotInstalled{},
    Error::missingSpawn{},
    Error::ineligibleSpawn{},
    Error::unsupportedTelefragResources{},
};

TEST(FrameRunRespawns, RefusalsThePlayerOutlivesPassTheSlotOver) {
    // Ties the classifying function to the frame's behaviour: each listed error must be called
    // deferred and must also leave the frame running.
    for (const Error& refusal : deferredRefusals) {
        SCOPED_TRACE(repr(refusal));
        EXPECT_TRUE(respawnRefusalIsDeferred(refusal));
        VersionedState state = StateBuilder()
                                   .gameTime(kStartMs)
                                   .seat(0, deadSeat(SeatKind::human, kStartMs))
                                   .seat(3, deadSeat(SeatKind::bot, 0, 3))
                                   .state(10);
        RecordingStep recording;
        recording.handler = [&](const VersionedState& s,
                                const Request& r) -> std::optional<StepResult> {
            const auto* respawn = as<Command::respawn>(r);
            // Slot 0 comes before slot 3, so a pass that stopped at the first refusal would be
            // caught.
            if (respawn != nullptr && respawn->actor.slot == 0) return std::unexpected(refusal);
            return reviveOnRespawn(s, r);
        };
        auto result = Machine::runFrameWith(recording.step(), state, frameInput());
        ASSERT_TRUE(result.has_value()) << repr(result.error());
        // Slot 0 tried once, slot 3 respawned after it, slot 0 not again.
        EXPECT_EQ(respawnedSlots(recording), (std::vector<uint64_t>{0, 3}));
        EXPECT_EQ(
            result->effects,
            (std::vector<TransientEffect>{TransientEffect{TransientEffect::ClockRegressed{3, 0}}}));
        // Copied because slotOf wants a core it may change, while the result has to stay as it is
        // for the next frame.
        Core after = result->state.core;
        const auto* dead = std::get_if<DeadPlayer>(&slotOf(after, 0).actor.life.value);
        ASSERT_NE(dead, nullptr);
        // The respawn time is left alone, not pushed back, and that is what keeps the slot due for
        // the next frame.
        EXPECT_EQ(dead->respawnAt.value, kStartMs);

        // The next frame tries slot 0 again.
        RecordingStep next;
        next.handler = recording.handler;
        // Slot 3 came back in the first frame, so slot 0 is the only one left to try.
        ASSERT_TRUE(Machine::runFrameWith(next.step(), result->state, frameInput()).has_value());
        EXPECT_EQ(respawnedSlots(next), std::vector<uint64_t>{0});
    }
}

// Errors outside the deferred list fail the frame with the step's error wrapped as a machine
// error. The commits made earlier in that frame are dropped with it, and the caller's state stays
// as it was.
TEST(FrameRunRespawns, EveryOtherRefusalFailsTheFrame) {
    const ActorId actor = seatId(2);
    const Error refusals[] = {
        Error::internalInvariantViolation{},
        Error::revisionExhausted{},
        Error::poseRevisionExhausted{},
        Error::transientEffectLimitExceeded{},
        Error::actorUnavailable{actor},
        Error::combatantNotAlive{actor},
        Error::invalidState{},
        Error::staleRevision{Revision{1}, Revision{2}},
    };
    for (const Error& refusal : refusals) {
        SCOPED_TRACE(repr(refusal));
        EXPECT_FALSE(respawnRefusalIsDeferred(refusal));
        const VersionedState state =
            StateBuilder().gameTime(kStartMs).seat(2, deadSeat(SeatKind::bot, 0)).bot(5).state();
        const VersionedState before = state;
        RecordingStep recording;
        recording.handler = [&](const VersionedState&,
                                const Request& r) -> std::optional<StepResult> {
            if (as<Command::respawn>(r) != nullptr) return std::unexpected(refusal);
            return std::nullopt;
        };
        const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), FrameError(FrameError::machine{refusal}));
        EXPECT_EQ(recording.constructors().back(), ctor<Command::respawn>());
        // The failing respawn is tried once and nothing is issued after it.
        EXPECT_EQ(respawnedSlots(recording).size(), 1u);
        expectUnchanged(state, before);
    }
}

// The machine's own respawn over the frame: its refusals as the state
// gives them.
std::optional<StepResult> realRespawn(const VersionedState& s, const Request& r) {
    // Preparing and committing are separate steps. A refusal in the first is passed on as it
    // stands, and the preparation is moved into the second, so it is used once.
    if (auto clock = realClock(s, r)) return clock;
    const auto* respawn = as<Command::respawn>(r);
    if (respawn == nullptr) return std::nullopt;
    std::expected<SpawnPreparation, Error> prepared = prepareRespawnSpawn(s, respawn->actor);
    if (!prepared) return std::unexpected(prepared.error());
    return commitSpawnPreparation(s, std::move(*prepared));
}

// A body at the largest pose revision has no next one to take, so the real respawn refuses. This
// is not a deferred refusal, and the frame fails as a whole.
TEST(FrameRunRespawns, ExhaustedPoseRevisionFailsTheFrameAndKeepsTheState) {
    VersionedState state =
        StateBuilder().gameTime(kStartMs).seat(2, deadSeat(SeatKind::human, 0)).state(3);
    TestStates::editCore(state, [](Core& core) {
        std::get<DeadPlayer>(slotOf(core, 2).actor.life.value).body.poseRevision =
            PoseRevision{UINT64_MAX};
        // The real sweep runs in this test, so the human must not time out before the respawn is
        // reached.
        keepClients(core);
    });
    ASSERT_TRUE(VersionedState::wellFormed(state));
    const VersionedState before = state;
    RecordingStep recording;
    recording.handler = realRespawn;
    const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              FrameError(FrameError::machine{Error::poseRevisionExhausted{seatId(2)}}));
    expectUnchanged(state, before);
}

// ---- Refusals and the budget ----

TEST(FrameRunFailures, ARefusedCommandEndsTheFrameAtOnce) {
    // Counts include the refused request. The two bots take requests 4 and 5, movement is 6, slot
    // 2's shot is 7, then flight is 8, contacts 9 and the first respawn 10. The shot has no row,
    // since its refusal does not end the frame.
    struct Case {
        uint8_t refused;
        size_t issued;  // requests up to and including the refused one
    };
    const Case cases[] = {
        {ctor<Command::sweepTimeouts>(), 1},        {ctor<Command::advanceGameBy>(), 2},
        {ctor<Command::advanceNpcs>(), 3},          {ctor<Command::decideBot>(), 4},
        {ctor<Command::allMovement>(), 6},          {ctor<Command::advanceProjectilesBy>(), 8},
        {ctor<Command::resolveFrameContacts>(), 9}, {ctor<Command::respawn>(), 10},
    };
    VersionedState state = StateBuilder()
                               .gameTime(kStartMs)
                               .bot(1)
                               .bot(2)
                               .seat(4, deadSeat(SeatKind::human, 0))
                               .seat(6, deadSeat(SeatKind::human, 0))
                               .state(12);
    TestStates::editCore(state, [](Core& core) { slotOf(core, 2).actor.input.fire2 = true; });
    const VersionedState before = state;
    // Not one of the deferred respawn refusals, so the same error ends the frame at the respawn as
    // well.
    const Error refusal = Error::unsupportedGeometryQueryInput{};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.refused));
        RecordingStep recording;
        recording.handler = [&](const VersionedState& s,
                                const Request& r) -> std::optional<StepResult> {
            if (r.command.constructor() == c.refused) return std::unexpected(refusal);
            // The commits before the refusal do carry effects, so the test also covers a frame
            // that had already gathered some when it failed.
            return commitCore(s, s.core, 1);
        };
        const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), FrameError(FrameError::machine{refusal}));
        // Where a command kind is issued more than once, the first refusal is enough: the second
        // bot decides no more and slot 6 is not tried.
        EXPECT_EQ(recording.requests.size(), c.issued);
        EXPECT_EQ(recording.constructors().back(), c.refused);
        expectUnchanged(state, before);
    }
}

// 8 alive bots holding fire1: sweep, time, npcs, 8 decisions, movement, 8
// shots, flight and contacts (which kill every bot), then 8 respawns: 30
// commits, one more than the budget is sized for.
VersionedState eightFiringBots() {
    // The input is latched here and the decisions are stubbed by the tests, so all eight still
    // hold fire1 when the shots are read.
    StateBuilder builder;
    builder.gameTime(kStartMs);
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) builder.bot(slot);
    VersionedState state = builder.state();
    TestStates::editCore(state, [](Core& core) {
        for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot)
            slotOf(core, slot).actor.input.fire1 = true;
    });
    return state;
}

// The budget is 29 times 4080, or 118320 effects. Of the 30 commits, 29 carry 4080 and one light
// commit carries 0 or 1, so the total is either exactly the budget or 118321.
TEST(FrameRunBudget, ExactlyTheBudgetRunsAndOneMoreFails) {
    const VersionedState state = eightFiringBots();
    const VersionedState before = state;
    // The commit that carries fewer than 4080 effects: the sweep, a bot
    // decision, a shot, the last respawn.
    for (const size_t light : std::initializer_list<size_t>{0, 4, 13, 29}) {
        for (const uint64_t extra : std::initializer_list<uint64_t>{0, 1}) {
            SCOPED_TRACE(std::to_string(light) + " +" + std::to_string(extra));
            RecordingStep recording;
            recording.handler = [&](const VersionedState& s,
                                    const Request& r) -> std::optional<StepResult> {
                Core core = s.core;
                // Respawn time 0 makes all eight due in the same frame, which is what brings it up
                // to 30 commits.
                if (as<Command::resolveFrameContacts>(r) != nullptr)
                    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) kill(core, slot, 0);
                if (const auto* respawn = as<Command::respawn>(r))
                    revive(core, respawn->actor.slot);
                // The current request is already recorded, so index 4 is being answered when the
                // size is 5.
                const bool isLight = recording.requests.size() == light + 1;
                return commitCore(s, std::move(core), isLight ? extra : 4080);
            };
            const auto result = Machine::runFrameWith(recording.step(), state, frameInput());
            // Holds for the failing runs too: the one effect too many shows up at the last commit,
            // after all requests were issued.
            EXPECT_EQ(recording.requests.size(), maxFrameCommands + 1);
            if (extra == 0) {
                ASSERT_TRUE(result.has_value()) << repr(result.error());
                EXPECT_EQ(result->effects.size(), maxFrameEffects);
                EXPECT_EQ(result->state.revision.value, maxFrameCommands + 1);
            } else {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), FrameError(FrameError::effectBudgetExhausted{}));
                expectUnchanged(state, before);
            }
        }
    }
}

// Effects that stand `room` short of the budget.
std::vector<TransientEffect> effectsWithRoom(uint64_t room) {
    // The subtraction is unsigned, so room must not exceed maxFrameEffects. A room of 4080 gives
    // 114240 effects.
    return std::vector<TransientEffect>(maxFrameEffects - room,
                                        TransientEffect{TransientEffect::ClockRegressed{0, 0}});
}

// Each operation is run directly on a run that is nearly full. The state has one bot, one held
// button and one due slot, so any of these operations issues exactly one request, and the overflow
// can be pinned to it.
TEST(FrameRunBudget, OneEffectTooManyAtAnyCommitOrShot) {
    VersionedState state =
        StateBuilder().gameTime(kStartMs).bot(1).seat(3, deadSeat(SeatKind::human, 0)).state();
    TestStates::editCore(state, [](Core& core) { slotOf(core, 1).actor.input.fire2 = true; });
    using Operation = std::function<FrameRun::Outcome(const FrameStep&, FrameRun&)>;
    struct Case {
        const char* name;
        Operation operation;
    };
    const Case cases[] = {
        {"commit",
         [](const FrameStep& step, FrameRun& run) {
             return FrameRun::commit(step, run, Command::advanceGameBy{16});
         }},
        {"attempt",
         [](const FrameStep& step, FrameRun& run) {
             return FrameRun::attempt(step, run, Command::fireRocket{seatId(1), {}});
         }},
        {"bot decisions",
         [](const FrameStep& step, FrameRun& run) { return FrameRun::decideBots(step, run, 0); }},
        {"held fire",
         [](const FrameStep& step, FrameRun& run) {
             return FrameRun::fireHeldWeapons(step, run, frameInput());
         }},
        {"respawns", [](const FrameStep& step,
                        FrameRun& run) { return FrameRun::respawnDuePlayers(step, 8, run); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const uint64_t room : std::initializer_list<uint64_t>{0, 1, 4080}) {
            SCOPED_TRACE(room);
            for (const uint64_t extra : std::initializer_list<uint64_t>{0, 1}) {
                const uint64_t count = room + extra;
                // No commit in these tests carries more than 4080 effects, so a room of 4080 is
                // tried with the exact fit alone.
                if (count > 4080) continue;
                RecordingStep recording;
                recording.handler = [&](const VersionedState& s,
                                        const Request& r) -> std::optional<StepResult> {
                    Core core = s.core;
                    if (const auto* respawn = as<Command::respawn>(r))
                        revive(core, respawn->actor.slot);
                    return commitCore(s, std::move(core), count);
                };
                FrameRun run(state, effectsWithRoom(room));
                const auto result = c.operation(recording.step(), run);
                ASSERT_EQ(recording.requests.size(), 1u);
                if (extra == 0) {
                    // Filling the room completely is allowed; the limit is passed only by the
                    // effect after it.
                    ASSERT_TRUE(result.has_value()) << repr(result.error());
                    EXPECT_EQ(run.effects().size(), maxFrameEffects);
                    EXPECT_EQ(run.state().revision.value, 1u);
                } else {
                    ASSERT_FALSE(result.has_value());
                    // This holds for attempt and held fire as well: they put up with a refusal by
                    // the machine, but not with a full budget.
                    EXPECT_EQ(result.error(), FrameError(FrameError::effectBudgetExhausted{}));
                    // The refused commit took nothing into the run.
                    EXPECT_EQ(run.effects().size(), maxFrameEffects - room);
                    // Before its first commit a run points at the caller's state instead of
                    // copying it, so the same address shows that the refused commit was not taken
                    // in. It also means the caller's state must outlive the run.
                    EXPECT_EQ(&run.state(), &state);
                }
            }
        }
    }
}

// The markers 4, 2, 9 are out of numeric order on purpose, so a list sorted by content would not
// pass.
TEST(FrameRunBudget, AbsorbAppendsInCommitOrder) {
    const VersionedState state = StateBuilder().gameTime(kStartMs).state();
    FrameRun run(state);
    EXPECT_EQ(&run.state(), &state);
    EXPECT_TRUE(run.effects().empty());
    for (const uint64_t marker : std::initializer_list<uint64_t>{4, 2, 9}) {
        // Each commit is built on the run's current state, so the three follow one another to
        // revision 3.
        auto commit = commitCore(run.state(), run.state().core, 2, marker);
        ASSERT_TRUE(commit.has_value());
        ASSERT_TRUE(FrameRun::absorb(run, std::move(*commit)).has_value());
    }
    std::vector<uint64_t> markers;
    for (const TransientEffect& e : run.effects())
        markers.push_back(std::get<TransientEffect::ClockRegressed>(e.value).observedNs);
    EXPECT_EQ(markers, (std::vector<uint64_t>{4, 4, 2, 2, 9, 9}));
    EXPECT_EQ(run.state().revision.value, 3u);
    EXPECT_EQ(state.revision.value, 0u);
    // Copied before the report is made, so the comparison below does not depend on what the report
    // leaves behind in the run.
    const VersionedState last = run.state();
    const std::vector<TransientEffect> effects = run.effects();
    const auto report = FrameRun::report(run);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->state, last);
    EXPECT_EQ(report->effects, effects);
}

// The run builds each commit beside the last one and reuses the older
// place: a refusal after any number of commits, in whichever form, leaves
// the last commit's state where it was, and the run goes on from it.
TEST(FrameRunBudget, RefusalAfterCommitsKeepsTheLastState) {
    const VersionedState state = StateBuilder().gameTime(kStartMs).state();
    // The three ways to be refused: a machine error through commit, a machine error through
    // attempt, and a commit that the machine grants but the effect budget does not.
    enum class Refusal { commit, attempt, budget };
    // The third commit is the first that can reuse a place from an earlier one, so the counts
    // cover the run before and after reuse begins.
    for (const uint64_t before : std::initializer_list<uint64_t>{1, 2, 3}) {
        for (const Refusal refusal : {Refusal::commit, Refusal::attempt, Refusal::budget}) {
            SCOPED_TRACE(before);
            SCOPED_TRACE(static_cast<int>(refusal));
            RecordingStep recording;
            uint64_t calls = 0;
            recording.handler = [&](const VersionedState& s,
                                    const Request&) -> std::optional<StepResult> {
                // With before at 2, calls 1 and 2 commit one effect each, call 3 is the refused
                // one, and call 4 commits without effects so that it fits even into a full list.
                ++calls;
                if (calls <= before || calls > before + 1)
                    return commitCore(s, s.core, calls <= before ? 1 : 0, calls);
                if (refusal == Refusal::budget) return commitCore(s, s.core, 1, 99);
                return StepResult(std::unexpected(Error::invalidState{}));
            };
            const FrameStep step = recording.step();
            // Only the budget refusal needs a nearly full list.
            FrameRun run(state, refusal == Refusal::budget ? effectsWithRoom(before)
                                                           : std::vector<TransientEffect>{});
            for (uint64_t i = 0; i < before; ++i)
                ASSERT_TRUE(FrameRun::commit(step, run, Command::advanceGameBy{16}).has_value());
            // The address is kept along with a copy: the address shows that the run did not move
            // on, the copy that the contents were not overwritten in place.
            const VersionedState* where = &run.state();
            const VersionedState last = run.state();
            const size_t effectCount = run.effects().size();
            const TransientEffect lastEffect = run.effects().back();

            const FrameRun::Outcome refused =
                refusal == Refusal::attempt
                    ? FrameRun::attempt(step, run, Command::fireRocket{seatId(1), {}})
                    : FrameRun::commit(step, run, Command::advanceGameBy{16});
            // An attempt reports success when the machine refuses, since the refusal is meant to
            // be passed over; the commit forms turn it into a frame error.
            if (refusal == Refusal::attempt) {
                EXPECT_TRUE(refused.has_value());
            } else {
                ASSERT_FALSE(refused.has_value());
                EXPECT_EQ(refused.error(),
                          refusal == Refusal::budget
                              ? FrameError(FrameError::effectBudgetExhausted{})
                              : FrameError(FrameError::machine{Error::invalidState{}}));
            }
            EXPECT_EQ(&run.state(), where);
            EXPECT_EQ(run.state(), last);
            EXPECT_TRUE(VersionedState::remembersCheck(run.state()));
            ASSERT_EQ(run.effects().size(), effectCount);
            EXPECT_EQ(run.effects().back(), lastEffect);
            EXPECT_EQ(state.revision.value, 0u);

            // The run must stay usable. With before at 3 this commit is requested on revision 3
            // and leaves 4, as if the refused command had never been issued.
            ASSERT_TRUE(FrameRun::commit(step, run, Command::advanceGameBy{16}).has_value());
            EXPECT_EQ(recording.revisions.back(), before);
            EXPECT_EQ(run.state().revision.value, before + 1);
            const auto report = FrameRun::report(run);
            ASSERT_TRUE(report.has_value());
            EXPECT_EQ(report->state.revision.value, before + 1);
            ASSERT_EQ(report->effects.size(), effectCount);
            EXPECT_EQ(report->effects.back(), lastEffect);
        }
    }
}

TEST(FrameConstants, Values) {
    // Pinned as plain numbers so that a change to a limit has to be made here as well. The effect
    // budget is the product of the command count and 4080, so changing one of the two constants
    // alone breaks that relation.
    EXPECT_EQ(maxFrameDeltaMs, 64u);
    EXPECT_EQ(maxFrameCommands, 29u);
    EXPECT_EQ(maxFrameEffects, 118320u);
    // The npc inaccuracy is kept as the bit pattern of a double, and this ties the pattern to its
    // readable value.
    EXPECT_EQ(npcInaccuracyBits, std::bit_cast<uint64_t>(1500.0));
    EXPECT_EQ(botFireTiming, (FireWeaponTiming{0, 0, 0, 0, false}));
}

}  // namespace
}  // namespace FrameTest
}  // namespace QzGameMachine
