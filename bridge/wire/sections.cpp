/*
 * Turns the sectioned middle of a response text into typed records and reuses the records of the
 * previous reading where the text is unchanged. Each section is first compared as a whole block,
 * then line by line, and only a differing line reaches a parser. A parser walks its record's field
 * visitor, and each field's kind picks the read at compile time. The reads on a line share one
 * sticky error, which the finishing call turns into the result. Sections must be read in table
 * order from one cursor, since each starts where the one before it stopped.
 */
#include "bridge/wire/sections.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

#include "bridge/decoder.hpp"
#include "bridge/signed_decimal.hpp"

namespace qz_game_machine::wire_generated {

namespace {

using decoder::Lines;
using decoder::Words;

// Slots run from 0 to 7. Both a bare seat and the slot of an actor are checked against this
// through slot().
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
    // Both members start from the same text: words_ moves forward through it, while rest_ stays
    // whole so that a message can quote the full line.
    explicit FieldReader(std::string_view rest) : rest_(rest), words_(rest) {}

    // The plain form inline, the rest (and every refusal) out of line.
    [[gnu::always_inline]] std::string_view word() {
        std::string_view text;
        // When the plain read refuses, the full read takes the same word again, so a refusing
        // plain read must leave the position where it was. The other inline reads below rely on
        // this too.
        if (!failed() && words_.plain_word(text)) [[likely]]
            return text;
        // After an earlier failure this path is taken as well, and read() then returns the empty
        // value without touching the words.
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
    // Any nonzero number counts as true, so 2 reads as true. The spelled-out form goes through
    // boolean() instead.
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
        // Slot 7 passes and 8 is refused. The failed() test keeps the zero that stands in after an
        // earlier failure from being judged as a slot.
        if (!failed() && value > highestSlot) {
            fail(Error::invalid("slot out of range in " + quoted(rest_)));
        }
        // The cast may cut a refused value, turning 256 into 0, but the recorded error keeps the
        // finished record from coming out.
        return static_cast<uint8_t>(value);
    }
    ActorId actor() {
        ActorId actor;
        // Two separate statements fix the order of the words: slot first, then epoch.
        actor.slot = slot();
        actor.occupant_epoch = u64();
        return actor;
    }
    bool boolean() {
        const std::string_view text = word();
        // An earlier failure makes word() return an empty text, which must not go on to be
        // reported as an invalid boolean.
        if (failed() || text == "false") {
            return false;
        }
        if (text != "true") {
            fail(Error::invalid("invalid boolean " + quoted(text)));
        }
        // A refused word also ends up here; its value does not matter because the error discards
        // the record.
        return true;
    }
    VectorBits vector_bits() {
        VectorBits bits{};
        // Exactly three words are taken, in array order, and kept as raw bits with no conversion
        // to float.
        for (uint32_t& axis : bits) {
            axis = u32();
        }
        return bits;
    }
    std::optional<int32_t> opt_i32() {
        const std::string_view text = word();
        // A lone "-" means no value. It is tested before the number is parsed, so "-5" still reads
        // as minus five.
        if (failed() || text == "-") {
            return std::nullopt;
        }
        const auto value = decoder::signed_decimal(text);
        // The value is checked before it is narrowed: 2147483647 is accepted and 2147483648
        // refused, where the cast alone would change the number.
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
        // Left-over words are looked for only after clean reads; after a failure the position says
        // nothing about the line's length.
        if (!failed() && !words_.at_end()) {
            fail(Error::invalid("trailing " + quoted(keyword) + " fields"));
        }
        return finishLoose(std::move(record));
    }
    // The same without looking past the last field.
    template <typename Record>
    std::expected<Record, Error> finishLoose(Record record) {
        if (error_) {
            // The error is moved out, so a finishing call has to be the last use of the reader.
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
    // The size test comes first so that line[size] exists. For keyword "bot", the line "bot 1"
    // matches, while "bot" alone and "bots 1" do not.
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
    // Taken before anything is read, since it is needed both for the block comparison and for
    // measuring how much this section consumed.
    const std::string_view start = lines.rest();
    // The same bytes up to a line feed are the same lines, so the same records.
    if (!read.block.empty() && start.size() >= read.block.size() &&
        std::memcmp(start.data(), read.block.data(), read.block.size()) == 0) {
        // The cursor must move past the block as if it had been read, or the next section would
        // start inside this one. The count and records stay as the last reading left them.
        lines.skip(read.block.size());
        read.reused = true;
        return std::nullopt;
    }
    // An optional section absent again: still no lines.
    if (read.absent) {
        // Peeking leaves the line in place for the next section. If the head has now appeared, the
        // full read below takes over.
        const auto next = lines.peek();
        if (!next || !beginsWithWord(*next, row.head)) {
            read.reused = true;
            return std::nullopt;
        }
    }
    // Both shortcuts are dropped before reading, so a failed read leaves neither a block nor an
    // absence to reuse. The next reading then compares line by line.
    read.reused = false;
    read.absent = false;
    read.block.clear();
    auto failure = rereadLines(lines, row, parse, read);
    if (!failure) {
        // What was consumed is the difference in length: with 500 bytes at the start and 420
        // remaining, the section is the first 80 bytes.
        const std::string_view whole = start.substr(0, start.size() - lines.remaining());
        // A block without a final line feed is not kept, because a prefix match could then stop
        // inside a line: a kept "5" would match the start of "57".
        if (whole.ends_with('\n')) {
            read.block.assign(whole);
        }
        // Nothing consumed on success means the optional head was missing. An empty section that
        // does announce itself has text and is kept as a block instead.
        read.absent = whole.empty();
    }
    return failure;
}

template <typename Record, typename Parse>
std::optional<Error> rereadLines(Lines& lines, const ResponseSectionRow& row, Parse parse,
                                 LinesRead<Record>& read) {
    // Only the count is reset. Older texts and records stay in place to be compared against, so
    // the vectors may be longer than the count.
    read.count = 0;
    if (row.optional) {
        const auto next = lines.peek();
        if (!next || !beginsWithWord(*next, row.head)) {
            return std::nullopt;
        }
    }
    // The announced number only bounds the loop and reserves no memory, so a count larger than the
    // lines present ends in the truncation error.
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
        // The check above guarantees the keyword and its blank, so the cut lies within the line;
        // the rest may be empty.
        const std::string_view rest = line->substr(row.line_keyword.size() + 1);
        const std::size_t at = read.count;
        // Lines are matched by place, not searched for. If a new line is put in front of three
        // others, those three move down one place and are parsed again unless neighbours have
        // equal text.
        if (at < read.texts.size() && same_text(read.texts[at], rest)) {
            ++read.count;
            continue;
        }
        // Parsing comes before any change to the entry, so a refused line leaves the older text
        // and record paired as they were.
        auto record = parse(rest);
        if (!record) {
            return std::move(record.error());
        }
        if (at < read.texts.size()) {
            // Text and record change together: a new text beside an old record would hand out the
            // wrong record at the next match.
            read.texts[at].assign(rest);
            read.records[at] = std::move(*record);
        } else {
            // Both vectors grow by one here, which keeps their indexes aligned.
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
// over the records' rows.
#include "bridge/wire/response_lines.inc"

// The wire and debug names of the enumerations the lines name by word.
#include "bridge/wire/response_enum_names.inc"

// Evaluated at compile time over every bounded effect field, so a generated limit that differs
// from the header's constant stops the build.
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

// ---- The readers ----

template <typename>
constexpr bool noReaderFor = false;

// The argument serves only to choose the overload by type; its value is not read. Another
// enumeration named by word needs its own overload here.
constexpr std::span<const std::string_view> wordsOf(const MessageAudience&) {
    return messageAudienceNames;
}

// Hands each field of a record to the read its kind names, in the order the
// record's visitor lists them: the same calls a reader written out by hand
// would make, chosen when it is compiled.
struct ReadInto {
    // A reference, so that every field of the line advances the same position and shares the same
    // error.
    FieldReader& r;

    template <LineFieldKind Kind, uint64_t Codes, typename Member>
    [[gnu::always_inline]] void operator()(FieldOf<Kind, Codes> field, Member& member) const {
        using enum LineFieldKind;
        if constexpr (Kind == u64) {
            member = r.u64();
        } else if constexpr (Kind == int_) {
            member = r.i64();
        } else if constexpr (Kind == u32) {
            member = r.u32();
        } else if constexpr (Kind == flag) {
            member = r.flag();
        } else if constexpr (Kind == bool_) {
            member = r.boolean();
        } else if constexpr (Kind == slot) {
            member = r.slot();
        } else if constexpr (Kind == actor) {
            member = r.actor();
        } else if constexpr (Kind == opt_actor) {
            member = r.actor_opt();
        } else if constexpr (Kind == vec3_bits) {
            member = r.vector_bits();
        } else if constexpr (Kind == bytes) {
            member = r.bytes();
        } else if constexpr (Kind == opt_int) {
            member = r.opt_i32();
        } else if constexpr (Kind == range) {
            // Read as a u64; anything above the member's top is kept as its top.
            member = static_cast<Member>(
                std::min<uint64_t>(r.u64(), std::numeric_limits<Member>::max()));
        } else if constexpr (Kind == bounded_bytes) {
            // The list is read whole and measured afterwards: with a limit of 96, a list of 96
            // bytes passes and one of 97 is refused. After an earlier failure the list is empty
            // and passes.
            member = r.bytes();
            if (member.size() > field.row.hi) {
                r.fail(
                    Error::invalid("byte list exceeds " + std::to_string(field.row.hi) + " bytes"));
            }
        } else if constexpr (Kind == coded_enum) {
            const uint64_t code = r.u64();
            // Codes start at zero, so with three codes 2 is accepted and 3 refused. The count
            // comes from the template argument, the type name in the message from the row.
            if (!r.failed() && code >= Codes) {
                r.fail(Error::invalid("unknown " + std::string(field.row.enum_type) + " value " +
                                      quoted(std::to_string(code))));
            }
            member = static_cast<Member>(code);
        } else if constexpr (Kind == named_enum) {
            const std::string_view word = r.word();
            if (r.failed()) {
                // The member keeps the value it had; the recorded error already rules the record
                // out.
                return;
            }
            const auto words = wordsOf(member);
            const auto found = std::find(words.begin(), words.end(), word);
            if (found == words.end()) {
                r.fail(Error::invalid("unknown " + std::string(field.row.enum_type) + " " +
                                      quoted(word)));
                return;
            }
            // The position in the list is the code, which is why the names must stand in code
            // order.
            member = static_cast<Member>(found - words.begin());
        } else {
            // The condition depends on Member, so it is evaluated only when this branch is
            // instantiated, that is, for a kind none of the branches above handles.
            static_assert(noReaderFor<Member>, "a line field kind without a reader");
        }
    }
};

template <typename Record>
void readFields(FieldReader& r, Record& record) {
    // The record decides which fields are visited and in what order; that order has to be the
    // order of the words on the line.
    Record::fields(record, ReadInto{r});
}

template <typename Variant, typename Chosen>
bool readVariantIf(FieldReader& r, std::string_view kind, Chosen& chosen) {
    if (kind != Variant::keyword) {
        return false;
    }
    Variant variant;
    readFields(r, variant);
    // The variant is stored even if one of its fields failed. The result true says only that the
    // kind word was recognised; the reader holds the error.
    chosen = std::move(variant);
    return true;
}

// The variant the kind word names, with its fields.
template <typename... Variants>
void readVariant(FieldReader& r, std::string_view keyword, std::variant<Variants...>& chosen) {
    const std::string_view kind = r.word();
    // The fold stops at the first variant whose keyword matches, so the field words are read at
    // most once.
    const bool known = (readVariantIf<Variants>(r, kind, chosen) || ...);
    // After a failed read the kind is empty and matches nothing by name, and the original error is
    // the one to report.
    if (!known && !r.failed()) {
        r.fail(Error::invalid("unknown " + quoted(keyword) + " kind " + quoted(kind)));
    }
}

// A line's head fields, then, for a line with variants, its kind word and
// the chosen variant's fields; no word may be left over.
template <typename Line>
std::expected<Line, Error> parseLine(std::string_view rest) {
    FieldReader r(rest);
    Line line{};
    // Head fields come before the kind word in the text, so they must be read before the variant
    // is chosen.
    readFields(r, line);
    // Decided at compile time: a record type without a chosen() accessor goes straight from its
    // head fields to the check for surplus words.
    if constexpr (requires { Line::chosen(line); }) {
        readVariant(r, Line::keyword, Line::chosen(line));
    }
    return r.finish(std::move(line), Line::keyword);
}

// readEffect takes the last alternative as its fallback without comparing a name, so Other has to
// stay in that place.
static_assert(std::is_same_v<
                  std::variant_alternative_t<std::variant_size_v<Effect::Value> - 1, Effect::Value>,
                  Effect::Other>,
              "an effect kind after Other");

// The effect of the kind word, tried in the order of Value, whose last
// alternative, Other, keeps any other kind whole.
template <size_t Known>
std::expected<Effect, Error> readEffect(FieldReader& r, std::string_view kind,
                                        std::string_view rest) {
    // With four named kinds and Other, indexes 0 to 3 are compared with the kind word and index 4
    // ends the recursion.
    if constexpr (Known + 1 == std::variant_size_v<Effect::Value>) {
        // An unknown kind is a success, not an error, and its fields are left unread. The text is
        // the full rest, including the kind word.
        return Effect{Effect::Other{std::string(rest)}};
    } else {
        using Kind = std::variant_alternative_t<Known, Effect::Value>;
        if (kind == Kind::wire_name) {
            Kind value;
            readFields(r, value);
            return r.finishLoose(Effect{std::move(value)});
        }
        return readEffect<Known + 1>(r, kind, rest);
    }
}

}  // namespace

std::string_view wire_name(MessageAudience audience) {
    const auto code = static_cast<size_t>(audience);
    // A code beyond the names gives an empty view instead of an access past the end.
    return code < messageAudienceNames.size() ? messageAudienceNames[code] : std::string_view{};
}

std::string_view debug_name(MessageAudience audience) {
    const auto code = static_cast<size_t>(audience);
    return code < messageAudienceDebugNames.size() ? messageAudienceDebugNames[code]
                                                   : std::string_view{};
}

Delivery to_delivery(const DeliveryLine& line) {
    // The slot comes from the line's head fields and the other values from the chosen variant.
    // Anything but PrepareHuman must be ForcedView, since std::get throws when another alternative
    // is held.
    if (const auto* prepare = std::get_if<DeliveryLine::PrepareHuman>(&line.kind)) {
        return Delivery{Delivery::PrepareHuman{line.slot, prepare->client, prepare->occupant_epoch,
                                               prepare->serial}};
    }
    const auto& forced = std::get<DeliveryLine::ForcedView>(line.kind);
    return Delivery{Delivery::ForcedView{line.slot, forced.map_revision, forced.occupant_epoch,
                                         forced.view_revision, forced.yaw, forced.pitch}};
}

// An effect finishes loose, without looking past its last field.
std::expected<Effect, Error> parse_effect_line(std::string_view rest) {
    FieldReader r(rest);
    const std::string_view kind = r.word();
    if (r.failed()) {
        // The empty Other is only there to fix the result type; as the reader has failed, the
        // error is what comes back.
        return r.finishLoose(Effect{Effect::Other{}});
    }
    return readEffect<0>(r, kind, rest);
}

// This parser and those below go through parseLine, so unlike an effect line they refuse a surplus
// word.
std::expected<DeliveryLine, Error> parse_delivery_line(std::string_view rest) {
    return parseLine<DeliveryLine>(rest);
}

std::expected<ProjectLine, Error> parse_project_line(std::string_view rest) {
    return parseLine<ProjectLine>(rest);
}

std::expected<BotLine, Error> parse_bot_line(std::string_view rest) {
    return parseLine<BotLine>(rest);
}

std::expected<InputLine, Error> parse_input_line(std::string_view rest) {
    return parseLine<InputLine>(rest);
}

std::expected<DeadResourceLine, Error> parse_dead_resource_line(std::string_view rest) {
    return parseLine<DeadResourceLine>(rest);
}

std::expected<ProtectionLine, Error> parse_protection_line(std::string_view rest) {
    return parseLine<ProtectionLine>(rest);
}

std::expected<CaptureLine, Error> parse_capture_line(std::string_view rest) {
    return parseLine<CaptureLine>(rest);
}

std::expected<QueuedLine, Error> parse_queued_line(std::string_view rest) {
    return parseLine<QueuedLine>(rest);
}

std::expected<IdentityLine, Error> parse_identity_line(std::string_view rest) {
    return parseLine<IdentityLine>(rest);
}

std::expected<PoseLine, Error> parse_pose_line(std::string_view rest) {
    return parseLine<PoseLine>(rest);
}

std::expected<ViewLockLine, Error> parse_view_lock_line(std::string_view rest) {
    return parseLine<ViewLockLine>(rest);
}

std::optional<Error> read_response_sections(Lines& lines, SectionsRead& read) {
    const auto& rows = sectionRows;
    // Each assignment yields the optional itself, which counts as true once it holds an error, and
    // that ends the chain. Sections after the failing one keep the previous response's records, so
    // after an error the whole of `read` does not describe one response.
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
    // The records are copied out, so the result does not depend on the kept state, which in a
    // fresh read is a local variable.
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
    // The initialisers are matched by position and must follow the member order of
    // ResponseSections.
    return ResponseSections{
        linesOf(read.effects),     linesOf(read.deliveries), linesOf(read.projection),
        linesOf(read.bots),        linesOf(read.inputs),     linesOf(read.dead_resources),
        linesOf(read.protections), linesOf(read.captures),   linesOf(read.duel_queue),
        linesOf(read.identities),  linesOf(read.poses),      linesOf(read.view_locks)};
}

// These are the same rows the section chain indexes, so a comparison against this table covers the
// keywords actually used in reading.
std::span<const ResponseSectionRow> response_section_table() {
    return sectionRows;
}

std::span<const LineRow> response_line_table() {
    return lineRows;
}

// The rows whose text limits are checked at compile time above. Other has no row, being the
// fallback for every kind not listed.
std::span<const EffectRow> effect_table() {
    return effectRows;
}

}  // namespace qz_game_machine::wire_generated
