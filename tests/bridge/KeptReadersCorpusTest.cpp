// The corpora of the step_report_sequence and snapshot_projection_sequence
// fuzz targets replayed in the ordinary builds, and the scripted game their
// seeds come from: each scene's consecutive step responses and snapshot
// projections, as the machine wrote them, through the kept readers and fresh
// ones. QZ_KEPT_READERS_CORPUS_RECORD=<folder> writes the scenes' sequences
// as seeds under <folder>/<target>/ (tests/fuzz/corpus to renew them).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/exports.hpp"
#include "bridge/machine.hpp"
#include "tests/fuzz/kept_readers.hpp"
#include "tests/support/BridgeFixtures.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/SourceTree.hpp"

namespace kept_readers_corpus_test {

namespace h = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using QzGameMachine::TestStates::SequenceDraws;

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads each regular file of the target's corpus folder whole, in whatever order the directory
// gives them.
std::vector<std::vector<std::uint8_t>> seeds_of(const std::string& target) {
    std::vector<std::vector<std::uint8_t>> seeds;
    const auto folder = qz_test_support::repository_file("tests/fuzz/corpus/" + target);
    // A folder that does not exist yields an empty list instead of an exception; the caller's size
    // check then reports it.
    if (!std::filesystem::is_directory(folder)) return seeds;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps line endings and separators as stored, on platforms that would
        // translate them.
        std::ifstream file(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return seeds;
}

TEST(KeptReadersCorpus, EverySeedReadsAsAFreshParse) {
    const auto reports = seeds_of("step_report_sequence");
    const auto snapshots = seeds_of("snapshot_projection_sequence");
    // Without a lower bound, an absent or emptied corpus would pass with nothing replayed.
    EXPECT_GE(reports.size(), 5u);
    EXPECT_GE(snapshots.size(), 5u);
    for (const auto& seed : reports) {
        const auto fault = qz_fuzz::kept_readers::report_sequence_fault(seed);
        // The fault is dereferenced only when the expectation fails, which is just when it holds a
        // value.
        EXPECT_FALSE(fault.has_value()) << *fault;
    }
    for (const auto& seed : snapshots) {
        const auto fault = qz_fuzz::kept_readers::snapshot_sequence_fault(seed);
        EXPECT_FALSE(fault.has_value()) << *fault;
    }
}

// ---- The scripted game ----

// Every text the machine writes while a recording is open, in order.
struct Recorded {
    // Set only while a scene's script runs, so that the calls between scenes leave no texts.
    bool open = false;
    std::vector<std::string> reports;
    std::vector<std::string> snapshots;
};
// Global because the recording functions have the exports' plain signatures and no argument
// through which to receive a recorder.
Recorded recorded;

// Stores the response of a call that returned status 0 while a scene is open. The buffer is only
// read, so its owner still has to release it. A text that response_text refuses is left out, which
// the comparison of list sizes or the minimum count can reveal.
void keep(std::vector<std::string>& into, std::uint32_t status,
          const qz_game_machine_response_buffer* buffer) {
    if (!recorded.open || status != 0) return;
    if (auto text = h::response_text(*buffer)) into.push_back(std::move(*text));
}

std::uint32_t recording_step(qz_game_machine_cell* cell, std::uint8_t tag, std::uint64_t a,
                             std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e,
                             std::uint64_t f, std::uint64_t g, std::uint64_t ordinal,
                             qz_game_machine_response_buffer* buffer) {
    // Goes to the real table, since exports() now leads back to this function and would recurse
    // without end. The status is passed on unchanged, so the machine sees what it would see
    // without recording.
    const std::uint32_t status =
        h::real_exports().step(cell, tag, a, b, c, d, e, f, g, ordinal, buffer);
    keep(recorded.reports, status, buffer);
    return status;
}

std::uint32_t recording_frame(qz_game_machine_cell* cell, const std::uint8_t* record,
                              std::uint64_t length, std::uint64_t ordinal,
                              qz_game_machine_response_buffer* buffer) {
    const std::uint32_t status = h::real_exports().run_frame(cell, record, length, ordinal, buffer);
    // Frame and step responses share one list, as both are reports that one kept reader must take
    // in turn.
    keep(recorded.reports, status, buffer);
    return status;
}

std::uint32_t recording_snapshot(const qz_game_machine_cell* cell,
                                 qz_game_machine_response_buffer* buffer) {
    const std::uint32_t status = h::real_exports().snapshot_projection(cell, buffer);
    keep(recorded.snapshots, status, buffer);
    return status;
}

// The recording exports for as long as it lives.
class RecordingExports {
  public:
    RecordingExports() {
        // The saved table is a member initialised before this body runs, so it holds the exports
        // as they were before the replacement.
        h::exports().step = recording_step;
        h::exports().run_frame = recording_frame;
        h::exports().snapshot_projection = recording_snapshot;
    }
    ~RecordingExports() {
        h::exports() = saved_;
        // Also closes a scene that an exception left open, so that nothing leaks into a later
        // recording.
        recorded = Recorded{};
    }
    // A copy would restore the table and clear the recording a second time, at an unrelated
    // moment.
    RecordingExports(const RecordingExports&) = delete;
    RecordingExports& operator=(const RecordingExports&) = delete;

  private:
    const h::ExportTable saved_ = h::exports();
};

struct Scene {
    std::string name;
    std::vector<std::string> reports;
    std::vector<std::string> snapshots;
};

// One game on the small world: humans and bots join, move and fire, die,
// watch, rename, change teams; the mode goes through spawn protection, duel
// with a queue and sacrifice; players leave. Each call's response and the
// snapshot after it are recorded in the scenes, a few calls each; the
// frames between scenes (respawns, flights) are not.
class ScriptedGame {
  public:
    ScriptedGame() {
        auto created = h::Machine::create(qz_test_support::hostDefaultBridgeConfig(1));
        if (!created) throw std::runtime_error("machine");
        machine_.emplace(std::move(*created));
        // Installing the world takes ordinal 1; the calls of the game go on from 2 with the same
        // counter.
        if (!machine_->install_world(qz_test_support::smallBridgeWorld(), ordinal_++))
            throw std::runtime_error("install");
    }

    // Can run once per object, as it hands its scenes away. The order of scenes matters: later
    // ones use the actors that earlier ones added and the mode they left behind.
    std::vector<Scene> play() {
        // These joins come before the first scene and are not recorded. Together with the joins in
        // the first scene they supply humans_[0] and humans_[1], which the scenes below index
        // directly.
        join_human();
        add_bot(wg::BotProfile::LegacyV1);
        frames(2);
        scene("joins", [&] {
            join_human();
            add_bot(wg::BotProfile::DummyV1);
        });
        scene("fire", [&] {
            // Two humans by now, so the scene holds two latches and two frames: four reports.
            for (const h::ActorId& human : humans_) latch(human, true);
            frames(2);
        });
        // Time passes outside the recording: 90 frames of 16 ms are 1.44 s of game time, each with
        // fresh input from every human in the list.
        quiet(90);
        scene("deaths", [&] {
            step(wg::StepCommand::PlayerSuicide{humans_[0]});
            frames(1);
            step(wg::StepCommand::ToSpectator{humans_[1]});
            step(wg::StepCommand::ToPlayer{humans_[1]});
        });
        quiet(150);
        scene("names-and-teams", [&] {
            const std::string name = "renamed";
            step(wg::set_display_name(humans_[0], bytes_of(name)));
            step(wg::StepCommand::ToTeam{humans_[1], 2});
            frames(1);
        });
        mode_scene("protection", wg::GameMode::Dmm4);
        scene("duel-queue", [&] {
            step(wg::StepCommand::ChangeMode{wg::GameMode::Duel});
            // This third human is the one that humans_.back() drops in the last scene.
            join_human();
            frames(1);
        });
        mode_scene("sacrifice", wg::GameMode::Sacrifice);
        scene("departures", [&] {
            // The lists keep the departed actors. A scene added after this one must first remove
            // them, or quiet would send input for a human who has left.
            step(wg::StepCommand::DropHuman{humans_.back(), wg::DropReason::Quit});
            frames(1);
            step(wg::StepCommand::RemoveBot{bots_.back()});
            frames(1);
        });
        // The move is explicit because a member is not moved from implicitly on return.
        return std::move(scenes_);
    }

  private:
    template <typename Script>
    void scene(const std::string& name, Script script) {
        // Open only around the script, so the seeds stay short while the game between them can run
        // for long.
        recorded.open = true;
        script();
        recorded.open = false;
        scenes_.push_back(Scene{name, std::move(recorded.reports), std::move(recorded.snapshots)});
        // A vector that was moved from has no promised content, so it is emptied before the next
        // scene uses it.
        recorded.reports.clear();
        recorded.snapshots.clear();
    }
    void mode_scene(const std::string& name, wg::GameMode mode) {
        scene(name, [&] {
            step(wg::StepCommand::ChangeMode{mode});
            step(wg::StepCommand::ForceReadyAll{});
            frames(2);
        });
        // Runs after the scene has closed: 60 frames, or 0.96 s, for the new mode to settle
        // without being recorded.
        quiet(60);
    }

    // A call and, when it committed, the snapshot after it.
    void absorb(const std::expected<h::StepReport, h::Error>& report) {
        // An error ends the whole script by exception, since later steps build on the state this
        // call should have produced.
        if (!report) throw std::runtime_error(display(report.error()));
        // last_ stays at the latest committed report, which join_human and add_bot read. The
        // snapshot is requested whatever the outcome, so each recorded report has its partner and
        // the two lists of a scene stay equally long.
        if (report->outcome == h::ReportOutcome::Committed) last_ = *report;
        (void)machine_->snapshot_projection();
    }
    // Each call uses up an ordinal, whatever its outcome.
    void step(const wg::StepCommand& command) { absorb(machine_->step(command, ordinal_++)); }
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            // The first frame has tick 0 at 1,000,000,000 ns; once it commits, the next has tick 1
            // at 1,016,000,000 ns.
            const h::FrameInput input{1, ticks_, now_ns_, 16, 0xFF, 200};
            const auto report = machine_->run_frame(input, ordinal_++);
            // Must come before the outcome is read below, as it throws when the report holds an
            // error.
            absorb(report);
            if (report->outcome == h::ReportOutcome::Committed) ++ticks_;
            // Time moves on even when the frame did not commit, while the tick then stays. The
            // step matches the 16 ms delta given in the record.
            now_ns_ += 16'000'000;
        }
    }
    void quiet(int count) {
        for (int i = 0; i < count; ++i) {
            for (const h::ActorId& human : humans_) latch(human, false);
            frames(1);
        }
    }
    void latch(const h::ActorId& actor, bool fire) {
        wg::StepCommand::LatchPlayerInput command;
        command.actor = actor;
        // The cast comes before the subtraction so that the result can be negative: draws of 0 to
        // 65535 give -32768 to 32767.
        command.yaw = static_cast<int64_t>(draws_.below(65536)) - 32768;
        command.pitch = static_cast<int64_t>(draws_.below(2048)) - 1024;
        command.issued_at_ms = now_ns_ / 1'000'000;
        wg::LatchButtons buttons;
        buttons.forward = draws_.chance(70);
        buttons.left = draws_.chance(30);
        buttons.jump = draws_.chance(20);
        // With fire false neither chance is drawn, so the flag also changes which random values
        // later calls receive. Adding or moving a draw changes the rest of the game and thus the
        // recorded seeds.
        buttons.fire1 = fire && draws_.chance(60);
        buttons.fire2 = fire && draws_.chance(30);
        buttons.ready = true;
        command.flags = wg::latch_flags(buttons);
        // Incremented first, so the first input carries 1; all humans share the one sequence.
        command.fire_metadata = wg::fire_metadata(++input_sequence_, std::nullopt);
        step(command);
    }
    // A reservation taken up at once, as the driver does.
    void join_human() {
        step(wg::StepCommand::BeginHuman{next_client_++, now_ns_});
        // Relies on the step above having just stored its report in last_, whose deliveries name
        // the slot, epoch and serial reserved for this client.
        for (const auto& delivery : last_.deliveries) {
            const auto* prepared = std::get_if<h::Delivery::PrepareHuman>(&delivery.value);
            if (prepared == nullptr) continue;
            // Copied out, because the step below overwrites last_ and with it the delivery that
            // prepared points to.
            const h::ActorId actor{prepared->slot, prepared->occupant_epoch};
            const std::string name = "runner" + std::to_string(prepared->client);
            step(wg::activate_human(actor, prepared->serial, now_ns_, bytes_of(name)));
            humans_.push_back(actor);
            // Leaving at once is required: the activation replaced the deliveries this loop was
            // walking.
            return;
        }
        throw std::runtime_error("no reservation");
    }
    void add_bot(wg::BotProfile profile) {
        step(wg::StepCommand::AddBot{});
        // Takes the new bot to be the last entry of the projection. The id is copied before the
        // next step replaces last_.
        const h::ActorId bot = last_.projection.back().actor;
        step(wg::StepCommand::InitializeBotBrain{bot, profile, draws_.next()});
        bots_.push_back(bot);
    }

    // Optional because the machine only exists once create has succeeded in the constructor body.
    std::optional<h::Machine> machine_;
    h::StepReport last_;
    std::vector<h::ActorId> humans_;
    std::vector<h::ActorId> bots_;
    std::vector<Scene> scenes_;
    // A fixed seed, so the draws repeat from run to run and the scenes can be renewed.
    SequenceDraws draws_{0x5CE9E};
    std::uint64_t ordinal_ = 1;
    std::uint64_t ticks_ = 0;
    std::uint64_t now_ns_ = 1'000'000'000;
    std::uint64_t next_client_ = 0;
    std::int32_t input_sequence_ = 0;
};

// Puts a zero byte between texts and none at the end: "a" and "b" become three bytes, and an empty
// list becomes an empty string.
std::string sequence_of(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\0';
        out += texts[i];
    }
    return out;
}

void write_seed(const std::filesystem::path& folder, const std::string& name,
                const std::string& bytes) {
    // Creates missing parent folders too; a seed of the same name is then overwritten.
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / (name + ".txt"), std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << folder;
}

TEST(KeptReadersCorpus, AScriptedGameReadsAsAFreshParse) {
    std::vector<Scene> scenes;
    {
        // The inner block puts the exports back before the texts are checked. The game is a
        // temporary, so its machine is destroyed while the recording exports are still in place.
        RecordingExports recording;
        scenes = ScriptedGame().play();
    }
    ASSERT_EQ(scenes.size(), 8u);
    const char* const record = std::getenv("QZ_KEPT_READERS_CORPUS_RECORD");
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        // The shortest scene is names-and-teams, with two steps and one frame.
        EXPECT_GE(scene.reports.size(), 3u);
        EXPECT_EQ(scene.snapshots.size(), scene.reports.size());
        const std::string reports = sequence_of(scene.reports);
        const std::string snapshots = sequence_of(scene.snapshots);
        // Each text one the fresh reader accepts, so the seeds start the
        // search from answers and not from refusals.
        for (const auto& text : scene.reports)
            EXPECT_TRUE(h::decoder::parse_report(text).has_value());
        for (const auto& text : scene.snapshots)
            EXPECT_TRUE(h::decoder::parse_snapshot_projection(text).has_value());
        // Replays the same joined bytes that would be written as a seed, so the splitting at zero
        // bytes is exercised too.
        const auto report_fault = qz_fuzz::kept_readers::report_sequence_fault(bytes_of(reports));
        EXPECT_FALSE(report_fault.has_value()) << *report_fault;
        const auto snapshot_fault =
            qz_fuzz::kept_readers::snapshot_sequence_fault(bytes_of(snapshots));
        EXPECT_FALSE(snapshot_fault.has_value()) << *snapshot_fault;
        if (record != nullptr) {
            const std::filesystem::path folder(record);
            write_seed(folder / "step_report_sequence", scene.name, reports);
            write_seed(folder / "snapshot_projection_sequence", scene.name, snapshots);
        }
    }
    // A recording run ends as skipped, after the checks above have run on each scene.
    if (record != nullptr) GTEST_SKIP() << "recorded " << scenes.size() << " scenes to " << record;
}

}  // namespace kept_readers_corpus_test
