#include "bridge/wire/sections.hpp"

#include <algorithm>
#include <utility>

#include "bridge/decoder.hpp"
#include "bridge/signed_decimal.hpp"

namespace qz_game_machine::wire_generated {

namespace {

using decoder::Lines;
using decoder::Words;

constexpr uint64_t highestSlot = 7;

std::string quoted(std::string_view text) {
    std::string result = "`";
    result += text;
    result += '`';
    return result;
}

// Reads one line's fields in order. The first failure sticks: later reads
// give zero values unexamined, and only the first message is reported.
class FieldReader {
  public:
    explicit FieldReader(std::string_view rest) : rest_(rest), words_(rest) {}

    // The plain form inline, the rest (and every refusal) out of line.
    [[gnu::always_inline]] std::string_view word() {
        std::string_view text;
        if (!failed() && words_.plain_word(text)) [[likely]]
            return text;
        return fullWord();
    }
    [[gnu::always_inline]] uint64_t u64() {
        uint64_t value = 0;
        if (!failed() && words_.plain_u64(value)) [[likely]]
            return value;
        return fullU64();
    }
    [[gnu::always_inline]] uint32_t u32() {
        uint32_t value = 0;
        if (!failed() && words_.plain_u32(value)) [[likely]]
            return value;
        return fullU32();
    }
    [[gnu::always_inline]] int64_t i64() {
        int64_t value = 0;
        if (!failed() && words_.plain_i64(value)) [[likely]]
            return value;
        return fullI64();
    }
    bool flag() { return u64() != 0; }
    std::vector<uint8_t> bytes() {
        return read([this] { return words_.byte_list(); }, std::vector<uint8_t>{});
    }
    // Two words; only effects end with one, and they finish loose.
    std::optional<ActorId> actor_opt() {
        return read([this] { return words_.actor_opt(); }, std::optional<ActorId>{});
    }

    // A seat: its slot must be one of the eight.
    uint8_t slot() {
        const uint64_t value = u64();
        if (!failed() && value > highestSlot) {
            fail(Error::invalid("slot out of range in " + quoted(rest_)));
        }
        return static_cast<uint8_t>(value);
    }
    ActorId actor() {
        ActorId actor;
        actor.slot = slot();
        actor.occupant_epoch = u64();
        return actor;
    }
    bool boolean() {
        const std::string_view text = word();
        if (failed() || text == "false") {
            return false;
        }
        if (text != "true") {
            fail(Error::invalid("invalid boolean " + quoted(text)));
        }
        return true;
    }
    VectorBits vector_bits() {
        VectorBits bits{};
        for (uint32_t& axis : bits) {
            axis = u32();
        }
        return bits;
    }
    std::optional<int32_t> opt_i32() {
        const std::string_view text = word();
        if (failed() || text == "-") {
            return std::nullopt;
        }
        const auto value = decoder::signed_decimal(text);
        if (!value || *value < INT32_MIN || *value > INT32_MAX) {
            fail(Error::invalid("invalid i32 " + quoted(text)));
            return std::nullopt;
        }
        return static_cast<int32_t>(*value);
    }

    bool failed() const { return error_.has_value(); }
    void fail(Error error) {
        if (!error_) {
            error_ = std::move(error);
        }
    }

    // The record, unless a read failed or a word is left over.
    template <typename Record>
    std::expected<Record, Error> finish(Record record, std::string_view keyword) {
        if (!failed() && !words_.at_end()) {
            fail(Error::invalid("trailing " + quoted(keyword) + " fields"));
        }
        return finishLoose(std::move(record));
    }
    // The same without looking past the last field.
    template <typename Record>
    std::expected<Record, Error> finishLoose(Record record) {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        return record;
    }

  private:
    [[gnu::noinline]] std::string_view fullWord() {
        return read([this] { return words_.next(); }, std::string_view{});
    }
    [[gnu::noinline]] uint64_t fullU64() {
        return read([this] { return words_.u64(); }, uint64_t{0});
    }
    [[gnu::noinline]] uint32_t fullU32() {
        return read([this] { return words_.u32(); }, uint32_t{0});
    }
    [[gnu::noinline]] int64_t fullI64() {
        return read([this] { return words_.i64(); }, int64_t{0});
    }

    // One word (or, for actor_opt, two), unless a read failed before.
    template <typename Operation, typename T>
    T read(Operation operation, T none) {
        if (failed()) [[unlikely]] {
            return none;
        }
        auto result = operation();
        if (!result) {
            fail(std::move(result.error()));
            return none;
        }
        return std::move(*result);
    }

    std::string_view rest_;
    Words words_;
    std::optional<Error> error_;
};

// Keywords are a few bytes long: compared in place, without a call.
bool beginsWithWord(std::string_view line, std::string_view keyword) {
    const size_t size = keyword.size();
    if (line.size() <= size || line[size] != ' ') {
        return false;
    }
    for (size_t i = 0; i < size; ++i) {
        if (line[i] != keyword[i]) {
            return false;
        }
    }
    return true;
}

// A section read into the lines read last: a line whose text is the one at
// its place keeps its record, any other is parsed (and kept only when it
// parses, so that every kept record is its text's).
template <typename Record, typename Parse>
std::optional<Error> rereadLines(Lines& lines, const ResponseSectionRow& row, Parse parse,
                                 LinesRead<Record>& read);

template <typename Record, typename Parse>
std::optional<Error> rereadSection(Lines& lines, const ResponseSectionRow& row, Parse parse,
                                   LinesRead<Record>& read) {
    const std::string_view start = lines.rest();
    // The same bytes up to a line feed are the same lines, so the same records.
    if (!read.block.empty() && start.size() >= read.block.size() &&
        std::memcmp(start.data(), read.block.data(), read.block.size()) == 0) {
        lines.skip(read.block.size());
        read.reused = true;
        return std::nullopt;
    }
    // An optional section absent again: still no lines.
    if (read.absent) {
        const auto next = lines.peek();
        if (!next || !beginsWithWord(*next, row.head)) {
            read.reused = true;
            return std::nullopt;
        }
    }
    read.reused = false;
    read.absent = false;
    read.block.clear();
    auto failure = rereadLines(lines, row, parse, read);
    if (!failure) {
        const std::string_view whole = start.substr(0, start.size() - lines.remaining());
        if (whole.ends_with('\n')) {
            read.block.assign(whole);
        }
        read.absent = whole.empty();
    }
    return failure;
}

template <typename Record, typename Parse>
std::optional<Error> rereadLines(Lines& lines, const ResponseSectionRow& row, Parse parse,
                                 LinesRead<Record>& read) {
    read.count = 0;
    if (row.optional) {
        const auto next = lines.peek();
        if (!next || !beginsWithWord(*next, row.head)) {
            return std::nullopt;
        }
    }
    const auto announced = count(row.head, lines);
    if (!announced) {
        return announced.error();
    }
    for (uint64_t i = 0; i < *announced; ++i) {
        const auto line = lines.next();
        if (!line) {
            return Error::invalid("truncated " + quoted(row.head) + " section");
        }
        if (!beginsWithWord(*line, row.line_keyword)) {
            return Error::invalid("expected a " + quoted(row.line_keyword) + " line, got " +
                                  quoted(*line));
        }
        const std::string_view rest = line->substr(row.line_keyword.size() + 1);
        const std::size_t at = read.count;
        if (at < read.texts.size() && same_text(read.texts[at], rest)) {
            ++read.count;
            continue;
        }
        auto record = parse(rest);
        if (!record) {
            return std::move(record.error());
        }
        if (at < read.texts.size()) {
            read.texts[at].assign(rest);
            read.records[at] = std::move(*record);
        } else {
            read.texts.emplace_back(rest);
            read.records.push_back(std::move(*record));
        }
        ++read.count;
    }
    return std::nullopt;
}

// ---- The tables ----

// The twelve sections, from the machine's section schema.
#include "bridge/wire/response_sections.inc"

// The lines of the sections after the effects and the effects with fields,
// from the machine's line and effect schema.
#include "bridge/wire/response_lines.inc"

constexpr bool effectTextsHaveTheHostsBound() {
    for (const EffectRow& row : effectRows) {
        for (const LineField& field : row.fields) {
            if (field.kind == LineFieldKind::bounded_bytes && field.hi != max_effect_text_bytes) {
                return false;
            }
        }
    }
    return true;
}
static_assert(effectTextsHaveTheHostsBound(),
              "an effect's text bound is not max_effect_text_bytes");

std::vector<uint8_t> effectText(FieldReader& reader) {
    std::vector<uint8_t> bytes = reader.bytes();
    if (bytes.size() > max_effect_text_bytes) {
        reader.fail(Error::invalid("byte list exceeds 96 bytes"));
    }
    return bytes;
}

}  // namespace

std::string_view wire_name(MessageAudience audience) {
    return audience == MessageAudience::All ? "all" : "actor";
}

std::string_view debug_name(MessageAudience audience) {
    return audience == MessageAudience::All ? "All" : "Actor";
}

Delivery to_delivery(const DeliveryLine& line) {
    if (const auto* prepare = std::get_if<DeliveryLine::PrepareHuman>(&line.kind)) {
        return Delivery{Delivery::PrepareHuman{line.slot, prepare->client, prepare->occupant_epoch,
                                               prepare->serial}};
    }
    const auto& forced = std::get<DeliveryLine::ForcedView>(line.kind);
    return Delivery{Delivery::ForcedView{line.slot, forced.map_revision, forced.occupant_epoch,
                                         forced.view_revision, forced.yaw, forced.pitch}};
}

std::expected<Effect, Error> parse_effect_line(std::string_view rest) {
    FieldReader r(rest);
    const std::string_view kind = r.word();
    if (r.failed()) {
        return r.finishLoose(Effect{Effect::Other{}});
    }
    if (kind == "reservation-ids-exhausted") {
        const uint64_t client = r.u64();
        return r.finishLoose(Effect{Effect::ReservationIdsExhausted{client}});
    }
    if (kind == "occupant-epochs-exhausted") {
        const uint64_t client = r.u64();
        return r.finishLoose(Effect{Effect::OccupantEpochsExhausted{client}});
    }
    if (kind == "clock-regressed") {
        Effect::ClockRegressed clock;
        clock.observed_ns = r.u64();
        clock.current_ns = r.u64();
        return r.finishLoose(Effect{clock});
    }
    if (kind == "send-text") {
        Effect::SendText send;
        const std::string_view audience = r.word();
        if (audience == "actor") {
            send.audience = MessageAudience::Actor;
        } else if (!r.failed() && audience != "all") {
            r.fail(Error::invalid("unknown MessageAudience " + quoted(audience)));
        }
        send.actor = r.actor_opt();
        send.text = effectText(r);
        send.info = effectText(r);
        return r.finishLoose(Effect{std::move(send)});
    }
    return Effect{Effect::Other{std::string(rest)}};
}

std::expected<DeliveryLine, Error> parse_delivery_line(std::string_view rest) {
    FieldReader r(rest);
    DeliveryLine line{0, DeliveryLine::PrepareHuman{}};
    line.slot = r.slot();
    const std::string_view kind = r.word();
    if (kind == "prepare-human") {
        DeliveryLine::PrepareHuman prepare;
        prepare.client = r.u64();
        prepare.occupant_epoch = r.u64();
        prepare.serial = r.u64();
        line.kind = prepare;
    } else if (kind == "forced-view") {
        DeliveryLine::ForcedView forced;
        forced.map_revision = r.u64();
        forced.occupant_epoch = r.u64();
        forced.view_revision = r.u64();
        forced.yaw = r.i64();
        forced.pitch = r.i64();
        line.kind = forced;
    } else if (!r.failed()) {
        r.fail(Error::invalid("unknown `delivery` kind " + quoted(kind)));
    }
    return r.finish(std::move(line), "delivery");
}

std::expected<ProjectLine, Error> parse_project_line(std::string_view rest) {
    FieldReader r(rest);
    ProjectLine line;
    line.actor = r.actor();
    line.team = static_cast<uint8_t>(std::min<uint64_t>(r.u64(), 255));
    line.join_time_ms = r.u64();
    line.ready = r.boolean();
    const std::string_view kind = r.word();
    if (kind == "alive") {
        ProjectLine::Alive alive;
        alive.health = r.i64();
        alive.armor = r.i64();
        alive.slugs = r.i64();
        alive.rockets = r.i64();
        alive.cells = r.i64();
        alive.yaw = r.i64();
        alive.pitch = r.i64();
        alive.score = r.i64();
        alive.next_fire_at_ms = r.u64();
        alive.pose_revision = r.u64();
        line.life = alive;
    } else if (kind == "dead") {
        ProjectLine::Dead dead;
        dead.respawn_at_ms = r.u64();
        dead.health = r.i64();
        dead.armor = r.i64();
        dead.yaw = r.i64();
        dead.pitch = r.i64();
        dead.score = r.i64();
        dead.pose_revision = r.u64();
        line.life = dead;
    } else if (kind != "spectator" && !r.failed()) {
        r.fail(Error::invalid("unknown `project` kind " + quoted(kind)));
    }
    return r.finish(std::move(line), "project");
}

std::expected<BotLine, Error> parse_bot_line(std::string_view rest) {
    FieldReader r(rest);
    BotLine line;
    line.actor = r.actor();
    const uint64_t profile = r.u64();
    if (!r.failed() && profile >= 5) {
        r.fail(Error::invalid("unknown BotProfile value " + quoted(std::to_string(profile))));
    }
    line.profile = static_cast<uint8_t>(profile);
    line.yaw = r.i64();
    line.pitch = r.i64();
    line.game_time_ms = r.u64();
    line.forward = r.flag();
    line.back = r.flag();
    line.left = r.flag();
    line.right = r.flag();
    line.jump = r.flag();
    line.fire1 = r.flag();
    line.fire2 = r.flag();
    line.fire3 = r.flag();
    line.ready = r.flag();
    return r.finish(std::move(line), "bot");
}

std::expected<InputLine, Error> parse_input_line(std::string_view rest) {
    FieldReader r(rest);
    InputLine line;
    line.actor = r.actor();
    line.yaw = r.i64();
    line.pitch = r.i64();
    line.game_time_ms = r.u64();
    line.sequence = r.i64();
    line.forward = r.flag();
    line.back = r.flag();
    line.left = r.flag();
    line.right = r.flag();
    line.jump = r.flag();
    line.fire1 = r.flag();
    line.fire2 = r.flag();
    line.fire3 = r.flag();
    line.kill = r.flag();
    line.ready = r.flag();
    line.throw_soul = r.flag();
    return r.finish(std::move(line), "input");
}

std::expected<DeadResourceLine, Error> parse_dead_resource_line(std::string_view rest) {
    FieldReader r(rest);
    DeadResourceLine line;
    line.actor = r.actor();
    line.slugs = r.i64();
    line.rockets = r.i64();
    line.cells = r.i64();
    line.next_fire_at_ms = r.u64();
    return r.finish(std::move(line), "dead-resource");
}

std::expected<ProtectionLine, Error> parse_protection_line(std::string_view rest) {
    FieldReader r(rest);
    ProtectionLine line;
    line.actor = r.actor();
    line.deadline_ms = r.u64();
    return r.finish(std::move(line), "protection");
}

std::expected<CaptureLine, Error> parse_capture_line(std::string_view rest) {
    FieldReader r(rest);
    CaptureLine line;
    line.actor = r.actor();
    line.captures = r.i64();
    return r.finish(std::move(line), "capture");
}

std::expected<QueuedLine, Error> parse_queued_line(std::string_view rest) {
    FieldReader r(rest);
    QueuedLine line;
    line.actor = r.actor();
    line.position = r.u64();
    return r.finish(std::move(line), "queued");
}

std::expected<IdentityLine, Error> parse_identity_line(std::string_view rest) {
    FieldReader r(rest);
    IdentityLine line;
    line.actor = r.actor();
    line.name = r.bytes();
    return r.finish(std::move(line), "identity");
}

std::expected<PoseLine, Error> parse_pose_line(std::string_view rest) {
    FieldReader r(rest);
    PoseLine line;
    line.actor = r.actor();
    line.position_bits = r.vector_bits();
    line.previous_position_bits = r.vector_bits();
    line.velocity_bits = r.vector_bits();
    line.next_jump_at_ms = r.u64();
    line.revision = r.u64();
    line.damage_pulse = r.i64();
    return r.finish(std::move(line), "pose");
}

std::expected<ViewLockLine, Error> parse_view_lock_line(std::string_view rest) {
    FieldReader r(rest);
    ViewLockLine line;
    line.actor = r.actor();
    line.map_revision = r.u64();
    line.view_revision = r.u64();
    line.yaw = r.i64();
    line.pitch = r.i64();
    line.published_at = r.opt_i32();
    return r.finish(std::move(line), "view-lock");
}

std::optional<Error> read_response_sections(Lines& lines, SectionsRead& read) {
    const auto& rows = sectionRows;
    std::optional<Error> failure;
    // In table order; each read runs only while none has failed.
    (failure = rereadSection(lines, rows[0], parse_effect_line, read.effects)) ||
        (failure = rereadSection(lines, rows[1], parse_delivery_line, read.deliveries)) ||
        (failure = rereadSection(lines, rows[2], parse_project_line, read.projection)) ||
        (failure = rereadSection(lines, rows[3], parse_bot_line, read.bots)) ||
        (failure = rereadSection(lines, rows[4], parse_input_line, read.inputs)) ||
        (failure = rereadSection(lines, rows[5], parse_dead_resource_line, read.dead_resources)) ||
        (failure = rereadSection(lines, rows[6], parse_protection_line, read.protections)) ||
        (failure = rereadSection(lines, rows[7], parse_capture_line, read.captures)) ||
        (failure = rereadSection(lines, rows[8], parse_queued_line, read.duel_queue)) ||
        (failure = rereadSection(lines, rows[9], parse_identity_line, read.identities)) ||
        (failure = rereadSection(lines, rows[10], parse_pose_line, read.poses)) ||
        (failure = rereadSection(lines, rows[11], parse_view_lock_line, read.view_locks));
    return failure;
}

namespace {

template <typename Record>
std::vector<Record> linesOf(const LinesRead<Record>& read) {
    const auto lines = read.lines();
    return std::vector<Record>(lines.begin(), lines.end());
}

}  // namespace

// A fresh read: nothing kept, so every line is parsed.
std::expected<ResponseSections, Error> parse_response_sections(Lines& lines) {
    SectionsRead read;
    if (auto failure = read_response_sections(lines, read)) {
        return std::unexpected(std::move(*failure));
    }
    return ResponseSections{
        linesOf(read.effects),     linesOf(read.deliveries), linesOf(read.projection),
        linesOf(read.bots),        linesOf(read.inputs),     linesOf(read.dead_resources),
        linesOf(read.protections), linesOf(read.captures),   linesOf(read.duel_queue),
        linesOf(read.identities),  linesOf(read.poses),      linesOf(read.view_locks)};
}

std::span<const ResponseSectionRow> response_section_table() {
    return sectionRows;
}

std::span<const LineRow> response_line_table() {
    return lineRows;
}

std::span<const EffectRow> effect_table() {
    return effectRows;
}

}  // namespace qz_game_machine::wire_generated
