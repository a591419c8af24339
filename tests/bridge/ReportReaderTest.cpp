// The reader that keeps the lines of one machine's responses: whatever it
// reuses, each report it reads must be the one a fresh parse of the same
// text gives, refusals included. Checked on edited golden texts (a changed
// line, a malformed changed line, long runs of random edits) and on the real
// machine's answers to random commands and frames, each compared with the
// answer of a second handle on the same state read by a fresh reader. The
// snapshot projection's kept lines likewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/machine.hpp"
#include "bridge/report.hpp"
#include "bridge/snapshot.hpp"
#include "tests/support/BridgeFixtures.hpp"
#include "tests/support/GameMachineTestAccess.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/SourceTree.hpp"

namespace report_reader_test {

namespace h = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using h::decoder::ReportReader;
using QzGameMachine::TestStates::SequenceDraws;

std::string goldenText(const std::string& name) {
    std::ifstream in(qz_test_support::repository_file("tests/fixtures/step-response/" + name),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The golden text of every per-actor section, without its one queue entry
// for a seated actor (which refuses it): a response read whole.
std::string occupantsText() {
    std::string text = goldenText("occupants.txt");
    const std::string entry = "duel-queue 2\nqueued 3 0 1\nqueued 2 0 3\n";
    const size_t at = text.find(entry);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) text.replace(at, entry.size(), "duel-queue 1\nqueued 3 0 1\n");
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string textOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The first line that begins with `prefix`, replaced.
std::string withLine(const std::string& text, std::string_view prefix, const std::string& line) {
    auto lines = linesOf(text);
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.starts_with(prefix); });
    EXPECT_NE(at, lines.end()) << prefix;
    if (at != lines.end()) *at = line;
    return textOf(lines);
}

// The reader's answer must be the fresh parse's, to the byte of a refusal.
void expectAsFresh(ReportReader& reader, h::StepReport& report, const std::string& text) {
    const auto fresh = h::decoder::parse_report(text);
    const auto read = reader.read(text, report);
    ASSERT_EQ(read.has_value(), fresh.has_value()) << text;
    if (fresh) {
        EXPECT_EQ(report, *fresh) << text;
    } else {
        EXPECT_EQ(read.error(), fresh.error()) << text;
    }
}

constexpr std::string_view occupantsPose = "pose 1 2 1065353216 2147483648 0";

TEST(ReportReader, AChangedLineIsReadAgain) {
    const std::string base = occupantsText();
    struct Edit {
        const char* name;
        std::string_view prefix;
        std::string line;
    };
    const Edit edits[] = {
        {"pose moves", occupantsPose,
         "pose 1 2 1065353217 2147483648 0 1065353216 2147483648 0 0 0 0 250 3 0"},
        {"identity renamed", "identity 1 2", "identity 1 2 65,98,99"},
        {"input turned", "input 1 2", "input 1 2 11 -5 200 7 1 0 0 0 0 1 0 0 0 0 1"},
        {"project health", "project 1 2",
         "project 1 2 1 100 false alive 99 50 10 5 20 10 -5 4 300 3"},
        {"view lock published", "view-lock 1 2", "view-lock 1 2 2 4 -90 12 5"},
        {"capture scored", "capture 1 2", "capture 1 2 2"},
        {"bot flags", "bot 3 0", "bot 3 0 0 0 0 0 1 1 0 0 0 0 0 0 0"},
        {"delivery", "delivery 1", "delivery 1 forced-view 2 2 5 -90 12"},
        {"effect", "effects 0", "effects 1\neffect send-text all - - 104,105 -"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        ReportReader reader;
        h::StepReport report;
        ASSERT_TRUE(reader.read(base, report).has_value());
        const h::StepReport before = report;
        const std::string changed = withLine(base, edit.prefix, edit.line);
        expectAsFresh(reader, report, changed);
        EXPECT_NE(report, before);
        // And back: the line read last is the changed one now.
        expectAsFresh(reader, report, base);
        EXPECT_EQ(report, before);
    }
}

TEST(ReportReader, AMalformedChangedLineIsStillRefused) {
    const std::string base = occupantsText();
    struct Edit {
        const char* name;
        std::string_view prefix;
        std::string line;
        std::string message;
    };
    const Edit edits[] = {
        {"pose word", occupantsPose,
         "pose 1 2 1065353216 x 0 1065353216 2147483648 0 0 0 0 250 3 0",
         "unparsable word `x` in `1 2 1065353216 x 0 1065353216 2147483648 0 0 0 0 250 3 0`"},
        {"pose trailing", occupantsPose,
         "pose 1 2 1065353216 2147483648 0 1065353216 2147483648 0 0 0 0 250 3 0 9",
         "trailing `pose` fields"},
        {"pose revision", occupantsPose,
         "pose 1 2 1065353216 2147483648 0 1065353216 2147483648 0 0 0 0 250 4 0",
         "pose revision disagrees with life projection for actor ActorId { slot: 1, "
         "occupant_epoch: 2 }"},
        {"identity too long", "identity 1 2", "identity 1 2 1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
         "identity name exceeds legacy byte limit"},
        {"project boolean", "project 1 2",
         "project 1 2 1 100 yes alive 100 50 10 5 20 10 -5 4 300 3", "invalid boolean `yes`"},
        {"input slot", "input 1 2", "input 9 2 10 -5 200 7 1 0 0 0 0 1 0 0 0 0 1",
         "slot out of range in `9 2 10 -5 200 7 1 0 0 0 0 1 0 0 0 0 1`"},
        {"input absent actor", "input 1 2", "input 1 3 10 -5 200 7 1 0 0 0 0 1 0 0 0 0 1",
         "input projection names absent actor ActorId { slot: 1, occupant_epoch: 3 }"},
        {"view lock i32", "view-lock 1 2", "view-lock 1 2 2 4 -90 12 2147483648",
         "invalid i32 `2147483648`"},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        ReportReader reader;
        h::StepReport report;
        ASSERT_TRUE(reader.read(base, report).has_value());
        const h::StepReport before = report;
        const std::string malformed = withLine(base, edit.prefix, edit.line);
        const auto refused = reader.read(malformed, report);
        ASSERT_FALSE(refused.has_value());
        const auto* invalid = std::get_if<h::Error::Invalid>(&refused.error().value);
        ASSERT_NE(invalid, nullptr);
        EXPECT_EQ(invalid->message, edit.message);
        // A refused line is never kept: refused again, and the text before
        // it reads as it did.
        expectAsFresh(reader, report, malformed);
        expectAsFresh(reader, report, base);
        EXPECT_EQ(report, before);
        expectAsFresh(reader, report, malformed);
    }
}

// The first `from`, replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Whole sections kept as read last: found again byte for byte, moved by an
// earlier section's change, changed by one byte, grown, shrunk, or carried
// by a report that is malformed elsewhere. Each text is read after the base
// and the base after it, every read compared with a fresh parse.
TEST(ReportReader, AKeptSectionIsReusedOnlyWhenItsBytesAreTheSame) {
    const std::string base = occupantsText();
    const std::string secondInput = "input 1 2 11 -5 200 7 1 0 0 0 0 1 0 0 0 0 1\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"the same text", base},
        {"one byte in one pose", replaced(base, "pose 1 2 1065353216", "pose 1 2 1065353217")},
        {"one byte in a count line", replaced(base, "inputs 4\n", "inputs 5\n")},
        {"a section grows", replaced(base, "inputs 4\n", "inputs 5\n" + secondInput)},
        {"an earlier section grows, the rest moved",
         replaced(base, "effects 0\n", "effects 1\neffect send-text all - - 104,105 -\n")},
        {"a section shrinks",
         replaced(base, "view-locks 1\nview-lock 1 2 2 4 -90 12 -\n", "view-locks 0\n")},
        {"an optional section gone",
         replaced(base, "view-locks 1\nview-lock 1 2 2 4 -90 12 -\n", "")},
        {"an optional section left out, then back",
         replaced(base, "protections 1\nprotection 1 2 1500\n", "")},
        {"the same lines with a carriage return",
         replaced(base, "capture 2 0 0\n", "capture 2 0 0\r\n")},
        {"a kept section followed by a surplus line",
         replaced(base, "view-lock 1 2 2 4 -90 12 -\n",
                  "view-lock 1 2 2 4 -90 12 -\nview-lock 1 2 2 4 -90 12 -\n")},
        {"a malformed mode", replaced(base, "mode 6\n", "mode 9\n")},
        {"a malformed ordinal", replaced(base, "ordinal 42\n", "ordinal 4x\n")},
        {"cut after the last section's line feed", base.substr(0, base.find("match-state"))},
        {"cut before the last section's line feed", base.substr(0, base.find("match-state") - 1)},
        {"a dead body left without its resources",
         replaced(base, "dead-resources 1\ndead-resource 2 0 3 4 5 900\n", "dead-resources 0\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReportReader reader;
        h::StepReport report;
        expectAsFresh(reader, report, base);
        expectAsFresh(reader, report, c.text);
        expectAsFresh(reader, report, c.text);
        expectAsFresh(reader, report, base);
        expectAsFresh(reader, report, c.text);
        // What the caller does to the report given is not what is kept.
        for (auto& entry : report.projection) {
            entry.name.push_back('z');
            entry.pose.reset();
        }
        if (!report.projection.empty()) report.projection.pop_back();
        expectAsFresh(reader, report, c.text);
        expectAsFresh(reader, report, base);
    }
}

// Small edits that keep most lines and break some: a digit changed, a word
// replaced, a line dropped, doubled or moved, a count changed.
std::string edited(const std::vector<std::string>& lines, SequenceDraws& d) {
    std::vector<std::string> out = lines;
    const uint64_t edits = 1 + d.below(3);
    for (uint64_t e = 0; e < edits && !out.empty(); ++e) {
        const size_t at = static_cast<size_t>(d.below(out.size()));
        std::string& line = out[at];
        switch (d.below(8)) {
            case 0:
            case 1: {  // a digit changed
                std::vector<size_t> digits;
                for (size_t i = 0; i < line.size(); ++i)
                    if (line[i] >= '0' && line[i] <= '9') digits.push_back(i);
                if (!digits.empty())
                    line[digits[d.below(digits.size())]] = static_cast<char>('0' + d.below(10));
                break;
            }
            case 2: {  // a word replaced
                static constexpr std::array<std::string_view, 8> words = {
                    "-", "x", "true", "false", "2147483648", "-1", "18446744073709551616", "255,0"};
                const size_t blank = line.rfind(' ');
                if (blank != std::string::npos)
                    line = line.substr(0, blank + 1) + std::string(words[d.below(words.size())]);
                break;
            }
            case 3:  // a line dropped
                out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 4:  // a line doubled
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), line);
                break;
            case 5: {  // two lines swapped
                const size_t other = static_cast<size_t>(d.below(out.size()));
                std::swap(out[at], out[other]);
                break;
            }
            case 6:  // a word appended
                line += " 0";
                break;
            default:  // nothing: the text read before comes again
                break;
        }
    }
    return textOf(out);
}

TEST(ReportReader, MatchesAFreshParseOverRandomEdits) {
    const char* const golden[] = {"occupants.txt", "effects.txt", "empty.txt", "rejected.txt",
                                  "frame-rejected.txt"};
    std::vector<std::vector<std::string>> bases;
    for (const char* name : golden) bases.push_back(linesOf(goldenText(name)));
    bases.push_back(linesOf(occupantsText()));
    bases.push_back(linesOf(occupantsText()));
    SequenceDraws d{0x5EEDF00D};
    ReportReader reader;
    h::StepReport report;
    size_t accepted = 0;
    size_t refused = 0;
    for (int step = 0; step < 6000; ++step) {
        const auto& base = bases[d.below(bases.size())];
        const std::string text = d.chance(30) ? textOf(base) : edited(base, d);
        SCOPED_TRACE(step);
        expectAsFresh(reader, report, text);
        if (::testing::Test::HasFailure()) break;
        (h::decoder::parse_report(text) ? accepted : refused) += 1;
    }
    // Both ways must have been taken many times for the run to mean much.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 1000u);
}

// The snapshot projection's kept lines, over random edits of the golden
// projections: every projection read is the fresh parse's.
TEST(SnapshotLinesRead, MatchesAFreshParseOverRandomEdits) {
    const char* const golden[] = {"ctf.txt", "empty.txt", "npcs-and-triggers.txt", "sacrifice.txt",
                                  "transients.txt"};
    std::vector<std::vector<std::string>> bases;
    for (const char* name : golden) {
        std::ifstream in(qz_test_support::repository_file(
                             std::string("tests/fixtures/snapshot-projection/") + name),
                         std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        bases.push_back(linesOf(text.str()));
    }
    SequenceDraws d{0xFEED};
    wg::SnapshotLinesRead kept;
    size_t accepted = 0;
    size_t refused = 0;
    for (int step = 0; step < 4000 && !::testing::Test::HasFailure(); ++step) {
        SCOPED_TRACE(step);
        const auto& base = bases[d.below(bases.size())];
        const std::string text = d.chance(30) ? textOf(base) : edited(base, d);
        const auto fresh = h::decoder::parse_snapshot_projection(text);
        const auto read = h::decoder::parse_snapshot_projection(text, &kept);
        ASSERT_EQ(read.has_value(), fresh.has_value()) << text;
        if (fresh) {
            EXPECT_EQ(*read, *fresh) << text;
            ++accepted;
        } else {
            EXPECT_EQ(read.error(), fresh.error()) << text;
            ++refused;
        }
    }
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 1000u);
}

// ---- The real machine ----

// A long-lived handle reads with its kept lines into a report whose storage
// goes round as the driver's does; each call is made the same way on a second
// handle on the same state, whose reader is fresh.
class TwoReaders {
  public:
    TwoReaders() {
        auto created = h::Machine::create(qz_test_support::hostDefaultBridgeConfig(1));
        if (!created) throw std::runtime_error("machine");
        machine_.emplace(std::move(*created));
        if (!machine_->install_world(qz_test_support::smallBridgeWorld(), ordinal_++))
            throw std::runtime_error("install");
    }

    // The report of the call, after checking it against the fresh one.
    template <typename Call>
    std::optional<h::StepReport> call(Call&& call) {
        h::Machine fresh = h::MachineTestAccess::share(*machine_);
        const uint64_t ordinal = ordinal_++;
        const auto kept = call(*machine_, ordinal, report_);
        h::StepReport freshReport;
        const auto anew = call(fresh, ordinal, freshReport);
        EXPECT_EQ(kept.has_value(), anew.has_value());
        if (!kept || !anew) {
            if (!kept && !anew) {
                EXPECT_EQ(kept.error(), anew.error());
            }
            return std::nullopt;
        }
        EXPECT_EQ(report_, freshReport);
        // The driver keeps the projection and hands its old one back.
        held_.swap(report_.projection);
        // The snapshot projection too, through the kept lines of the
        // long-lived handle.
        const auto keptWorld = machine_->snapshot_projection();
        const auto freshWorld = fresh.snapshot_projection();
        EXPECT_EQ(keptWorld.has_value(), freshWorld.has_value());
        if (keptWorld && freshWorld) {
            EXPECT_EQ(*keptWorld, *freshWorld);
        }
        return freshReport;
    }

    std::optional<h::StepReport> step(const wg::StepCommand& command) {
        return call([&](h::Machine& m, uint64_t ordinal, h::StepReport& out) {
            return m.step(command, ordinal, out);
        });
    }
    std::optional<h::StepReport> frame(uint64_t deltaMs) {
        h::FrameInput input{1, ticks_, nowNs_, deltaMs, 0xFF, 200};
        auto report = call([&](h::Machine& m, uint64_t ordinal, h::StepReport& out) {
            return m.run_frame(input, ordinal, out);
        });
        if (report && report->outcome == h::ReportOutcome::Committed) ++ticks_;
        nowNs_ += deltaMs * 1'000'000;
        return report;
    }
    uint64_t nowNs() const { return nowNs_; }

  private:
    std::optional<h::Machine> machine_;
    h::StepReport report_;
    std::vector<h::SlotProjection> held_;
    uint64_t ordinal_ = 1;
    uint64_t ticks_ = 0;
    uint64_t nowNs_ = 1'000'000'000;
};

wg::LatchButtons someButtons(SequenceDraws& d) {
    wg::LatchButtons b;
    b.forward = d.chance(60);
    b.back = d.chance(10);
    b.left = d.chance(20);
    b.right = d.chance(20);
    b.jump = d.chance(15);
    b.fire1 = d.chance(25);
    b.fire2 = d.chance(10);
    b.fire3 = d.chance(5);
    b.kill = d.chance(2);
    b.ready = d.chance(30);
    b.throw_soul = d.chance(5);
    return b;
}

TEST(ReportReader, MatchesAFreshParseOnTheMachinesAnswers) {
    TwoReaders machine;
    SequenceDraws d{0xC0FFEE};
    std::vector<h::ActorId> actors;  // the projection of the latest report
    uint64_t client = 0;
    const auto absorb = [&](const std::optional<h::StepReport>& report) {
        if (!report || report->outcome != h::ReportOutcome::Committed) return;
        actors.clear();
        for (const auto& entry : report->projection) actors.push_back(entry.actor);
        // A reserved seat is taken up at once, under a name of its own.
        for (const auto& delivery : report->deliveries) {
            const auto* prepared = std::get_if<h::Delivery::PrepareHuman>(&delivery.value);
            if (prepared == nullptr) continue;
            const std::string name = "runner" + std::to_string(prepared->client);
            const std::vector<uint8_t> bytes(name.begin(), name.end());
            const auto activated =
                machine.step(wg::activate_human({prepared->slot, prepared->occupant_epoch},
                                                prepared->serial, machine.nowNs(), bytes));
            if (activated && activated->outcome == h::ReportOutcome::Committed) {
                actors.clear();
                for (const auto& entry : activated->projection) actors.push_back(entry.actor);
            }
            break;
        }
    };
    const auto anyActor = [&]() {
        return actors.empty() ? h::ActorId{0, 0} : actors[d.below(actors.size())];
    };
    for (int step = 0; step < 1500 && !::testing::Test::HasFailure(); ++step) {
        SCOPED_TRACE(step);
        const uint64_t draw = d.below(100);
        if (draw < 35) {
            absorb(machine.frame(d.chance(95) ? 16 : d.below(70)));
        } else if (draw < 55) {
            const h::ActorId actor = anyActor();
            wg::StepCommand::LatchPlayerInput latch;
            latch.actor = actor;
            latch.yaw = static_cast<int64_t>(d.below(65536)) - 32768;
            latch.pitch = static_cast<int64_t>(d.below(8192)) - 4096;
            latch.issued_at_ms = static_cast<uint64_t>(step) * 16;
            latch.flags = wg::latch_flags(someButtons(d));
            latch.fire_metadata = wg::fire_metadata(step, std::nullopt);
            absorb(machine.step(latch));
        } else if (draw < 62) {
            absorb(machine.step(wg::StepCommand::HumanActivity{anyActor(), machine.nowNs()}));
        } else if (draw < 67) {
            absorb(machine.step(wg::StepCommand::ClearFramePublication{}));
        } else if (draw < 72) {
            absorb(machine.step(wg::StepCommand::BeginHuman{client++ % 12, machine.nowNs()}));
        } else if (draw < 76) {
            const auto added = machine.step(wg::StepCommand::AddBot{});
            absorb(added);
            if (added && added->outcome == h::ReportOutcome::Committed &&
                !added->projection.empty()) {
                const h::ActorId bot = added->projection.back().actor;
                absorb(machine.step(wg::StepCommand::InitializeBotBrain{
                    bot, static_cast<wg::BotProfile>(d.below(5)), d.next()}));
            }
        } else if (draw < 80) {
            absorb(machine.step(wg::StepCommand::PlayerSuicide{anyActor()}));
        } else if (draw < 84) {
            absorb(machine.step(
                wg::StepCommand::ToTeam{anyActor(), static_cast<uint8_t>(d.below(3))}));
        } else if (draw < 87) {
            const h::ActorId actor = anyActor();
            absorb(d.chance(50) ? machine.step(wg::StepCommand::ToSpectator{actor})
                                : machine.step(wg::StepCommand::ToPlayer{actor}));
        } else if (draw < 89) {
            absorb(
                machine.step(wg::StepCommand::ChangeMode{static_cast<wg::GameMode>(d.below(8))}));
        } else if (draw < 92) {
            const std::string name = "n" + std::to_string(d.below(1000));
            const std::vector<uint8_t> bytes(name.begin(), name.end());
            absorb(machine.step(wg::set_display_name(anyActor(), bytes)));
        } else if (draw < 94) {
            absorb(machine.step(wg::StepCommand::DropHuman{anyActor(), wg::DropReason::Quit}));
        } else if (draw < 96) {
            absorb(machine.step(wg::StepCommand::RemoveBot{anyActor()}));
        } else {
            absorb(machine.step(wg::StepCommand::ForceReadyAll{}));
        }
    }
    EXPECT_FALSE(actors.empty());
}

}  // namespace report_reader_test
