// One whole match on a small map, driven command by command the way the host
// drives the machine, and pinned at the end by one digest of everything it
// produced: a change anywhere in the command layer that alters a state or an
// effect of this run shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <ios>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/step/Apply.hpp"
#include "tests/support/StateBuilder.hpp"
#include "tests/support/StateDigest.hpp"

namespace QzGameMachine {
namespace ScriptedMatchTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::at;

constexpr MachineEpoch kScriptEpoch{41};
constexpr uint64_t kSeed = 0x5eed2026;
constexpr MonotonicDurationNs kClientTimeout{30'000'000'000};  // 30 s
constexpr uint64_t kTimeLimitMs = 120'000;                     // 2 minutes
constexpr uint64_t hostStartNs = 1'000'000;

Rules scriptRules() {
    Rules rules = TestStates::validRules(RespawnMode::ffa);
    rules.start = StartingResources{100, 0, 10, 10, 0};
    rules.railDamage = 100;
    rules.railReload = 1500;
    rules.itemRadius = 32;
    return rules;
}

// Four spawn sites far enough apart for no two bodies to touch, one item.
StagedWorld smallMap() {
    StagedWorld w;
    w.header = {2026, 12};
    w.spawns = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::unassigned},
                SpawnSiteF32{at(400, 0, 0), 32768, RespawnTeam::unassigned},
                SpawnSiteF32{at(0, 400, 0), 16384, RespawnTeam::unassigned},
                SpawnSiteF32{at(400, 400, 0), 49152, RespawnTeam::unassigned}};
    w.items = {InstalledWorldItem{at(200, 200, 0), 25, 20000, 1, 0}};
    return w;
}

struct Text {
    std::optional<ActorId> to;  // none: everybody
    std::string text;
    std::string info;

    friend bool operator==(const Text&, const Text&) = default;
};

void PrintTo(const Text& t, std::ostream* os) {
    *os << (t.to ? "to slot " + std::to_string(t.to->slot) : std::string("to all")) << " \""
        << t.text << "\" [" << t.info << "]";
}

std::vector<Text> textsOf(const TransientEffects& effects) {
    std::vector<Text> texts;
    for (const TransientEffect& e : effects.list()) {
        const auto* send = std::get_if<TransientEffect::SendText>(&e.value);
        if (send == nullptr) continue;
        std::optional<ActorId> to;
        if (const auto* one = std::get_if<MessageAudience::ToActor>(&send->audience.form))
            to = one->actor;
        texts.push_back(Text{to, send->text, send->info});
    }
    return texts;
}

Text toAll(std::string text, std::string info = "") {
    return Text{std::nullopt, std::move(text), std::move(info)};
}

// The machine as the host sees it: the current state, every effect so far
// folded into one running digest, and the commits counted.
class Script {
  public:
    explicit Script(VersionedState initial) : state_(std::move(initial)) {}

    const VersionedState& state() const { return state_; }
    const Core& core() const { return state_.core; }

    // A command through the dispatcher.
    TransientEffects send(Command command) {
        const Request request{state_.version(), std::move(command), requestSchemaVersion};
        return take(apply(state_, request));
    }
    // The spawn commands, which the dispatcher leaves to their preparations.
    TransientEffects spawn(std::expected<SpawnPreparation, Error> preparation) {
        if (!preparation) {
            ADD_FAILURE() << "preparation refused: " << repr(preparation.error());
            return {};
        }
        return take(commitSpawnPreparation(state_, std::move(*preparation)));
    }
    TransientEffects rail(ActorId shooter, View aim, uint8_t hitMask) {
        return take(applyHitscanAttack(HitscanWeapon::rail, state_, shooter, aim, hitMask));
    }

    uint64_t effectsDigest() const { return effects_.value(); }
    uint64_t commits() const { return commits_; }

  private:
    TransientEffects take(std::expected<Commit, Error> result) {
        if (!result) {
            ADD_FAILURE() << "refused: " << repr(result.error());
            return {};
        }
        EXPECT_EQ(result->baseVersion, state_.version());
        EXPECT_EQ(result->state.machineEpoch, state_.machineEpoch);
        EXPECT_EQ(result->state.revision.value, state_.revision.value + 1);
        EXPECT_TRUE(VersionedState::wellFormed(result->state));
        StateDigest::feed(effects_, result->effects.list());
        ++commits_;
        state_ = std::move(result->state);
        return std::move(result->effects);
    }

    VersionedState state_;
    StateDigest::Hasher effects_;
    uint64_t commits_ = 0;
};

const ActiveSlot& occupant(const Core& core, uint64_t slot) {
    const ActiveSlot* active = SlotPhase::activeOf(core.slots[slot].phase);
    QZ_ASSERT(active != nullptr);
    return *active;
}

ActorId actorIn(const Core& core, uint64_t slot) {
    return ActiveSlot::actorId(*SlotIndex::tryOf(slot), occupant(core, slot));
}

bool aliveIn(const Core& core, uint64_t slot) {
    return std::holds_alternative<AlivePlayer>(occupant(core, slot).actor.life.value);
}

// The host's frame: the sweep, the clients' activity, the time advance,
// the frame's contacts and the end of its publication, each one revision.
// Returns the texts of the time advance.
std::vector<Text> frame(Script& run, uint64_t deltaMs) {
    const MonotonicTimeNs host{hostStartNs + (run.core().gameNow.value + deltaMs) * 1'000'000};
    run.send(Command::sweepTimeouts{host});
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1}) {
        run.send(Command::humanActivity{actorIn(run.core(), slot), host});
    }
    std::vector<Text> texts = textsOf(run.send(Command::advanceGameBy{deltaMs}));
    EXPECT_EQ(textsOf(run.send(Command::resolveFrameContacts{})), std::vector<Text>{});
    run.send(Command::clearFramePublication{});
    return texts;
}

void respawnTheDead(Script& run) {
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1, 2, 3}) {
        if (aliveIn(run.core(), slot)) continue;
        SCOPED_TRACE(testing::Message() << "respawn of slot " << slot);
        const TransientEffects effects =
            run.spawn(prepareRespawnSpawn(run.state(), actorIn(run.core(), slot)));
        EXPECT_EQ(textsOf(effects), std::vector<Text>{});
        EXPECT_TRUE(aliveIn(run.core(), slot));
    }
}

// The kinds of the sounds in the world that started at the core's game time.
std::vector<SoundKind> soundsNow(const Core& core) {
    std::vector<SoundKind> kinds;
    for (const SoundEntity& sound : *core.entities.sounds) {
        if (sound.startMs == core.gameNow.value) kinds.push_back(sound.kind);
    }
    return kinds;
}

int64_t scoreIn(const Core& core, uint64_t slot) {
    return occupant(core, slot).actor.score;
}

std::string row(int64_t score, std::string_view name, std::string_view time) {
    std::string s = std::to_string(score);
    return std::string(5 - s.size(), ' ') + s + " " + std::string(name) +
           std::string(16 - name.size(), ' ') + " " + std::string(time) + "\n";
}

struct RunDigests {
    uint64_t state = 0;
    uint64_t effects = 0;
    uint64_t commits = 0;
};

// The whole script; every step is checked as it goes.
RunDigests runScript() {
    std::expected<VersionedState, Error> initial =
        Machine::init(kScriptEpoch, scriptRules(), kClientTimeout, kSeed);
    QZ_ASSERT(initial.has_value());
    Script run(std::move(*initial));
    const std::vector<Text> none;

    // Installation: a new map identity at game time 0, silently.
    EXPECT_TRUE(run.send(Command::installMap{smallMap()}).empty());
    const InstalledWorld* world = Core::worldOf(run.core());
    QZ_ASSERT(world != nullptr);
    EXPECT_EQ(world->mapId, (MapId{kScriptEpoch, MapRevision{0}}));
    EXPECT_EQ(world->spawns.sites.size(), 4u);

    // Two clients connect: a reservation each, in the lowest free slots,
    // then their activation.
    const MonotonicTimeNs connect{hostStartNs};
    EXPECT_TRUE(run.send(Command::beginHuman{100, connect}).empty());
    EXPECT_TRUE(run.send(Command::beginHuman{101, connect}).empty());
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1}) {
        const SlotReservation* r = SlotPhase::reservationOf(run.core().slots[slot].phase);
        QZ_ASSERT(r != nullptr);
        EXPECT_EQ(r->client, 100 + slot);
        EXPECT_EQ(r->token.serial.value, slot);
        EXPECT_TRUE(
            run.spawn(prepareActivateHumanSpawn(run.state(), r->token, connect, "")).empty());
        EXPECT_TRUE(aliveIn(run.core(), slot));
        const HumanClient* human = ActorKind::humanOf(occupant(run.core(), slot).actor.kind);
        QZ_ASSERT(human != nullptr);
        EXPECT_EQ(human->client, 100 + slot);
    }
    const ActorId ava = actorIn(run.core(), 0);
    const ActorId bo = actorIn(run.core(), 1);
    EXPECT_TRUE(run.send(Command::setDisplayName{ava, "Ava"}).empty());
    EXPECT_TRUE(run.send(Command::setDisplayName{bo, "Bo"}).empty());

    // Two managed bots, named in order. The first lands on Bo's site and
    // telefrags him.
    const std::vector<Text> telefrag = textsOf(run.spawn(prepareAddBotSpawn(run.state())));
    EXPECT_EQ(telefrag,
              (std::vector<Text>{toAll("'Bo' was telefragged by 'd4Rkl0Rd'."),
                                 Text{actorIn(run.core(), 2), "You fragged Bo.", "major"}}));
    EXPECT_FALSE(aliveIn(run.core(), 1));
    EXPECT_EQ(textsOf(run.spawn(prepareAddBotSpawn(run.state()))), none);
    const ActorId first = actorIn(run.core(), 2);
    const ActorId second = actorIn(run.core(), 3);
    EXPECT_EQ(occupant(run.core(), 2).actor.name, "d4Rkl0Rd");
    EXPECT_EQ(occupant(run.core(), 3).actor.name, "the one");
    EXPECT_TRUE(run.send(Command::initializeBotBrain{first, 0xb0b, BotProfile::modernV1}).empty());
    EXPECT_TRUE(run.send(Command::initializeBotBrain{second, 0xb0c, BotProfile::noviceV1}).empty());
    EXPECT_TRUE(std::holds_alternative<ModernBotStateV1>(run.core().bots[2].value));
    EXPECT_TRUE(std::holds_alternative<ModernBotStateV1>(run.core().bots[3].value));

    EXPECT_TRUE(run.send(Command::changeRules{kTimeLimitMs, RuleKey::timeLimit}).empty());

    // The humans declare themselves ready (the bots are); the next frame
    // starts the countdown and five seconds later the match begins.
    EXPECT_EQ(textsOf(run.send(Command::setReady{ava, true})),
              std::vector<Text>{toAll("'Ava' is ready.")});
    EXPECT_EQ(textsOf(run.send(Command::setReady{bo, true})),
              std::vector<Text>{toAll("'Bo' is ready.")});
    EXPECT_EQ(frame(run, 1000), std::vector<Text>{toAll("Match begins in 5. FL:0 TL:2", "major")});
    EXPECT_EQ(run.core().match.countdownEndsAt, GameTime{6000});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frame(run, 1000), none);
    }
    EXPECT_EQ(frame(run, 1000), std::vector<Text>{toAll("Match has begun.", "major")});
    EXPECT_EQ(run.core().match.phase, MatchPhase::active);
    EXPECT_EQ(run.core().match.startedAt, GameTime{6000});
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1, 2, 3}) {
        EXPECT_FALSE(aliveIn(run.core(), slot));  // everybody comes back together
    }

    // Deaths: a suicide and two rail kills.
    EXPECT_EQ(frame(run, 1000), none);
    respawnTheDead(run);
    EXPECT_EQ(textsOf(run.send(Command::playerSuicide{bo})),
              std::vector<Text>{toAll("'Bo' chose to respawn.")});
    EXPECT_EQ(textsOf(run.rail(ava, View{0, 0}, 0b100)),
              (std::vector<Text>{toAll("'d4Rkl0Rd' was railed by 'Ava'."),
                                 Text{ava, "You fragged d4Rkl0Rd.", "major"}}));
    const std::vector<SoundKind> railSounds = soundsNow(run.core());
    EXPECT_NE(std::find(railSounds.begin(), railSounds.end(), SoundKind::fireRail),
              railSounds.end());
    EXPECT_EQ(frame(run, 2000), none);
    respawnTheDead(run);
    EXPECT_EQ(textsOf(run.rail(ava, View{0, 0}, 0b1000)),
              (std::vector<Text>{toAll("'the one' was railed by 'Ava'."),
                                 Text{ava, "You fragged the one.", "major"}}));
    const int64_t avaScore = scoreIn(run.core(), 0);
    const int64_t boScore = scoreIn(run.core(), 1);
    EXPECT_EQ(avaScore, 2);

    // Quiet frames up to the time limit, two minutes after the start.
    std::vector<Text> end;
    while (run.core().match.phase == MatchPhase::active && run.core().gameNow.value < 200'000) {
        end = frame(run, 4000);
        if (run.core().gameNow.value < 6000 + kTimeLimitMs) {
            EXPECT_EQ(end, none);
        }
    }
    EXPECT_EQ(run.core().gameNow, GameTime{129'000});
    EXPECT_EQ(run.core().match.phase, MatchPhase::postMatch);
    EXPECT_EQ(run.core().match.result, SlotIndex::tryOf(0));
    EXPECT_EQ(boScore, -1);
    // Highest score first, ties by slot; everybody joined at the start.
    const std::vector<Text> expectedEnd{toAll("Timelimit hit."),
                                        toAll("score name             time \n"),
                                        toAll(std::string(28, '-') + "\n"),
                                        toAll(row(2, "Ava", "2:03")),
                                        toAll(row(0, "d4Rkl0Rd", "2:03")),
                                        toAll(row(0, "the one", "2:03")),
                                        toAll(row(-1, "Bo", "2:03")),
                                        toAll("'Ava' wins the match."),
                                        toAll("Match has ended.", "major")};
    EXPECT_EQ(end, expectedEnd);

    // The next frame returns to a fresh warmup with the same four seated.
    EXPECT_EQ(frame(run, 16), none);
    EXPECT_EQ(run.core().match.phase, MatchPhase::warmup);
    EXPECT_EQ(run.core().match.endedAt, std::nullopt);
    for (const uint64_t slot : std::initializer_list<uint64_t>{0, 1, 2, 3}) {
        EXPECT_EQ(scoreIn(run.core(), slot), 0);
    }
    // They are all still ready: the next countdown runs.
    EXPECT_EQ(frame(run, 1000), std::vector<Text>{toAll("Match begins in 5. FL:0 TL:2", "major")});
    respawnTheDead(run);
    EXPECT_EQ(frame(run, 1000), none);
    EXPECT_EQ(run.core().match.phase, MatchPhase::warmup);

    return RunDigests{StateDigest::digestOf(run.state()), run.effectsDigest(), run.commits()};
}

// The digests of the run as the release, sanitize and clang builds all
// compute them.
constexpr uint64_t kFinalStateDigest = 0xd7259ca0cdafaf0aULL;
constexpr uint64_t kEffectsDigest = 0x76768988c386439dULL;
constexpr uint64_t kCommits = 273;

TEST(ScriptedMatch, WarmupMatchAndReturnThroughTheDispatcher) {
    const RunDigests run = runScript();
    EXPECT_EQ(run.commits, kCommits);
    EXPECT_EQ(run.state, kFinalStateDigest) << std::hex << "final state digest 0x" << run.state;
    EXPECT_EQ(run.effects, kEffectsDigest) << std::hex << "effects digest 0x" << run.effects;

    // Nothing of the run depends on anything but its commands.
    const RunDigests again = runScript();
    EXPECT_EQ(again.state, run.state);
    EXPECT_EQ(again.effects, run.effects);
}

}  // namespace
}  // namespace ScriptedMatchTest
}  // namespace QzGameMachine
