/*
 * Reads a map from a file or a byte buffer and turns its tagged text into a Map, or into an Error
 * saying what was wrong. Control runs from load through decode to parse, which strips comments,
 * isolates the world element and hands it to one parsing step per kind of entity. Those steps
 * share a small tag scanner, number readers with strict, optional and lenient rules, and count
 * limits. Tag contents are views into the stripped text, so that text must outlive parsing, and
 * names are copied into the result. The first error ends the load and no partial Map is returned.
 */
#include "map/map.hpp"

#include "map/text.hpp"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz_map {

Error Error::io(std::string message) {
    return Error{Kind::Io, std::move(message)};
}
Error Error::too_large() {
    // The message stays empty because display builds the text for this kind from maxMapBytes.
    return Error{Kind::TooLarge, {}};
}
Error Error::invalid(std::string message) {
    return Error{Kind::Invalid, std::move(message)};
}

std::string display(const Error& error) {
    switch (error.kind) {
        case Error::Kind::Io:
            return "cannot read map: " + error.message;
        case Error::Kind::TooLarge:
            return "map exceeds " + std::to_string(maxMapBytes) + " bytes";
        case Error::Kind::Invalid:
            // Leaves the switch for the final return, which also gives the function a result if
            // kind holds a value outside the enumeration.
            break;
    }
    return "invalid map: " + error.message;
}

namespace {

// Shortens the error return for functions with any std::expected value type, since std::unexpected
// converts to each of them.
std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error::invalid(std::move(message)));
}

std::string cat(std::string_view a, std::string_view b, std::string_view c = {},
                std::string_view d = {}, std::string_view e = {}) {
    std::string out;
    // Adding the sizes first means the five appends need at most one allocation; unused parts
    // default to empty and add nothing.
    out.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
    out.append(a).append(b).append(c).append(d).append(e);
    return out;
}

// Builds the context used in error messages. Indexes start at 0, so the first polygon is reported
// as "surface 0".
std::string indexed(std::string_view label, std::size_t index) {
    return cat(label, " ", std::to_string(index));
}

// First occurrence of <name>…</name> and how many there are; an opening tag
// without a closing tag after it fails wherever it is.
struct TagScan {
    // A view into the scanned text. It is empty both when the tag is absent and when the element
    // has no content, so count has to decide which case applies.
    std::string_view first;
    std::size_t count = 0;
};

// The first occurrence of a tag at or after from. '<' is too frequent in a
// map for memchr to pay, so eight positions are tested at once for '<'
// followed by the tag's second character; candidates are then compared in
// full. The flags may hold false candidates, never miss a true one.
std::size_t find_tag(std::string_view text, std::string_view tag, std::size_t from) {
    // Requires a tag of at least two characters, because tag[1] is read without a check; the tags
    // built by each_tag always have them. The return value is an index into text, not an offset
    // from the starting position.
    const std::size_t size = text.size();
    const std::size_t length = tag.size();
    // Protects the unsigned subtraction below: with a text shorter than the tag, last would wrap
    // to a huge position and the loops would read past the end.
    if (size < length) return std::string_view::npos;
    const char* const data = text.data();
    const std::size_t last = size - length;
    // Callers must pass a position no greater than last, which keeps data[at + i] inside the text.
    const auto matches = [&](std::size_t at) {
        std::size_t i = 0;
        while (i < length && data[at + i] == tag[i]) ++i;
        return i == length;
    };
    // Multiplying a byte value by this constant copies it into all eight bytes of the word, so one
    // XOR compares eight positions.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const std::uint64_t open = ones * static_cast<unsigned char>('<');
    const std::uint64_t second = ones * static_cast<unsigned char>(tag[1]);
    std::size_t at = from;
    if constexpr (std::endian::native == std::endian::little) {
        // The second load covers bytes at + 1 to at + 8, so nine bytes must remain. The test
        // against last also ends the loop at once when the search starts too near the end for a
        // tag to fit.
        while (at + 9 <= size && at <= last) {
            std::uint64_t here = 0;
            std::uint64_t next = 0;
            std::memcpy(&here, data + at, 8);
            std::memcpy(&next, data + at + 1, 8);
            const std::uint64_t a = here ^ open;
            const std::uint64_t b = next ^ second;
            // A byte of a or b is zero where the text has the wanted character, and the
            // subtraction then leaves its high bit set. The AND keeps positions where both
            // characters fit. A borrow from a zero byte can also flag a 0x01 byte just above it,
            // which is why the full comparison still decides.
            std::uint64_t flags = ((a - ones) & ~a & highs) & ((b - ones) & ~b & highs);
            while (flags != 0) {
                // In little-endian order the lowest set bit belongs to the earliest text position.
                // If the tag starts two bytes after at, the flag is bit 23, and 23 / 8 gives 2.
                const std::size_t candidate =
                    at + static_cast<std::size_t>(std::countr_zero(flags) / 8);
                // Candidates come in rising order, so once one starts beyond last, no later one
                // can fit either.
                if (candidate > last) return std::string_view::npos;
                if (matches(candidate)) return candidate;
                // Clears the lowest set bit, moving on to the next candidate among the same eight
                // positions.
                flags &= flags - 1;
            }
            at += 8;
        }
    }
    // Finishes the last bytes that the eight-byte step cannot load, fewer than nine. On a
    // big-endian machine it does the whole search, since there the lowest flag would not be the
    // earliest byte.
    for (; at <= last; ++at) {
        if (data[at] == '<' && matches(at)) return at;
    }
    return std::string_view::npos;
}

template <typename Visit>
std::expected<std::size_t, Error> each_tag(std::string_view text, std::string_view name,
                                           Visit&& visit) {
    // Element names are short constants; tags are built without allocating.
    char openBuffer[40];
    char closeBuffer[40];
    // The closing tag is the name plus three characters, so 40 bytes allow names of up to 37
    // characters. A longer name returns an error here, before anything is copied into the buffers.
    if (name.size() + 3 > sizeof closeBuffer) return fail(cat("unmatched <", name, "> tag"));
    openBuffer[0] = '<';
    name.copy(openBuffer + 1, name.size());
    openBuffer[name.size() + 1] = '>';
    closeBuffer[0] = '<';
    closeBuffer[1] = '/';
    name.copy(closeBuffer + 2, name.size());
    closeBuffer[name.size() + 2] = '>';
    // The views include the angle brackets, so matching is exact and case-sensitive: a search for
    // texscale does not stop at texscales, and a tag with spaces or attributes is not recognised.
    const std::string_view open(openBuffer, name.size() + 2);
    const std::string_view close(closeBuffer, name.size() + 3);
    std::size_t count = 0;
    std::size_t from = 0;
    // Each opening tag is paired with the first closing tag after it, with no tracking of depth.
    // An element nested in one of the same name therefore ends the outer one early, and a closing
    // tag with no opening tag before it is skipped.
    while (true) {
        const std::size_t openAt = find_tag(text, open, from);
        if (openAt == std::string_view::npos) {
            return count;
        }
        const std::size_t contentAt = openAt + open.size();
        const std::size_t closeAt = find_tag(text, close, contentAt);
        if (closeAt == std::string_view::npos) {
            return fail(cat("unmatched <", name, "> tag"));
        }
        // The visitor runs before later elements have been checked, so a failure can follow some
        // successful visits. Callers must drop what they collected when an error comes back.
        visit(text.substr(contentAt, closeAt - contentAt));
        ++count;
        // Resuming after the closing tag keeps the scan linear and means an opening tag inside the
        // content is not counted again.
        from = closeAt + close.size();
    }
}

std::expected<TagScan, Error> scan_tags(std::string_view text, std::string_view name) {
    TagScan scan;
    auto counted = each_tag(text, name, [&](std::string_view content) {
        // Later occurrences only raise the count. This lets callers choose between rejecting
        // duplicates and quietly using the first.
        if (scan.count == 0) scan.first = content;
        ++scan.count;
    });
    if (!counted) return std::unexpected(counted.error());
    return scan;
}

std::expected<std::optional<std::string_view>, Error> at_most_one(std::string_view text,
                                                                  std::string_view name,
                                                                  std::string_view context) {
    auto scan = scan_tags(text, name);
    if (!scan) return std::unexpected(scan.error());
    if (scan->count > 1) return fail(cat(context, " must contain at most one <", name, ">"));
    // Absence is a success holding an empty optional, so callers must test two levels: first the
    // expected for an error, then the optional for presence.
    if (scan->count == 0) return std::optional<std::string_view>{};
    return std::optional<std::string_view>{scan->first};
}

// Comments cut at '#', lines joined with nothing between them.
std::string strip_comments(std::string_view text) {
    std::string out;
    // The output can't be longer than the input, so this one reservation is enough.
    out.reserve(text.size());
    std::size_t at = 0;
    // Uses <= so that an empty text or one ending in a newline still reaches the final, empty
    // line, where last ends the loop.
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Drops the carriage return of a CRLF ending. It is kept on a final line without a
        // newline, where no line ending follows.
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t hash = line.find('#');
        // The cut takes everything up to the end of the line, even inside an element. A '#' in a
        // texture name also removes a closing tag on the same line, and the map then usually fails
        // as unmatched.
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        // Because nothing replaces the line break, a number split as "1" and "2" over two lines is
        // read as 12.
        out.append(line);
        if (last) break;
        at = end + 1;
    }
    return out;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool matches_word(std::string_view text, std::size_t at, std::string_view word) {
    // Relies on at being no greater than text.size(), or the subtraction wraps. The word must be
    // given in lower case, because the text's letters alone are folded.
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// The longest prefix in the decimal grammar (sign, digits, point, fraction,
// exponent, or inf / infinity / nan in any case), found in one scan, with the
// decimal order of magnitude of its leading digit for out-of-range results.
struct NumberPrefix {
    std::size_t length = 0;
    bool negative = false;
    bool word = false;
    bool zero = true;
    // Power of ten of the first non-zero digit, with the exponent included: 2 for "123", -2 for
    // "0.05" and 47 for "0.001e50".
    long long magnitude = 0;
};

std::optional<NumberPrefix> longest_number_prefix(std::string_view text) {
    NumberPrefix prefix;
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        prefix.negative = text[at] == '-';
        ++at;
    }
    // The longer word has to be tried first; otherwise "infinity" would match "inf" and the prefix
    // would stop after three letters.
    if (matches_word(text, at, "infinity")) {
        prefix.length = at + 8;
        prefix.word = true;
        return prefix;
    }
    if (matches_word(text, at, "inf") || matches_word(text, at, "nan")) {
        prefix.length = at + 3;
        prefix.word = true;
        return prefix;
    }
    std::size_t digits = 0;
    long long leadOrder = 0;
    bool seenNonZero = false;
    while (at < text.size() && is_digit(text[at])) {
        // Leading zeros don't count: in "0012" the 1 sets seenNonZero and the 2 raises leadOrder
        // to 1.
        if (seenNonZero) {
            ++leadOrder;
        } else if (text[at] != '0') {
            seenNonZero = true;
        }
        ++digits;
        ++at;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        long long fractionZeros = 0;
        while (at < text.size() && is_digit(text[at])) {
            if (!seenNonZero) {
                if (text[at] == '0') {
                    ++fractionZeros;
                } else {
                    seenNonZero = true;
                    // For "0.05" one zero precedes the 5, giving -(1 + 1) = -2. This branch is
                    // reached when the integer part had no non-zero digit, so it does not
                    // overwrite an order found there.
                    leadOrder = -(fractionZeros + 1);
                }
            }
            ++digits;
            ++at;
        }
    }
    // A sign or a point alone is no number, while "5." and ".5" are accepted because one digit on
    // either side is enough.
    if (digits == 0) return std::nullopt;
    // Recorded before the exponent is examined, so that "2e" or "2e+" falls back to the prefix
    // "2".
    prefix.length = at;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exp = at + 1;
        bool expNegative = false;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) {
            expNegative = text[exp] == '-';
            ++exp;
        }
        long long exponent = 0;
        std::size_t expDigits = 0;
        while (exp < text.size() && is_digit(text[exp])) {
            // Stops accumulating once the value reaches 1000000000, which keeps it below ten
            // thousand million and prevents overflow on a long run of digits. The remaining digits
            // are still consumed as part of the prefix.
            if (exponent < 1000000000LL) exponent = exponent * 10 + (text[exp] - '0');
            ++expDigits;
            ++exp;
        }
        if (expDigits > 0) {
            prefix.length = exp;
            leadOrder += expNegative ? -exponent : exponent;
        }
    }
    prefix.magnitude = leadOrder;
    prefix.zero = !seenNonZero;
    return prefix;
}

template <typename Float>
std::optional<Float> read_number(std::string_view raw) {
    // Text after the number is ignored: "12abc" gives 12 and "3.5 7" gives 3.5. Content that is
    // empty or does not start with a number gives nullopt.
    const std::string_view text = text::trim_white_space(raw);
    if (text.empty()) return std::nullopt;
    const auto prefix = longest_number_prefix(text);
    if (!prefix) return std::nullopt;
    std::string_view digits = text.substr(0, prefix->length);
    // from_chars takes no leading '+'.
    if (digits.front() == '+') digits.remove_prefix(1);
    Float value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports too large and too small results with the same code and leaves value
        // unchanged, so the decimal order picks the result. For float, "1e39" has order 39 and
        // becomes infinity, while "-1e-60" has order -60 and becomes negative zero.
        const bool overflow = !prefix->zero && prefix->magnitude >= 0;
        const Float magnitude = overflow ? std::numeric_limits<Float>::infinity() : Float{0};
        return prefix->negative ? -magnitude : magnitude;
    }
    // The whole prefix must be consumed, so a disagreement between the scan above and from_chars
    // gives no value instead of a shortened one.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

template <typename Float>
std::expected<Float, Error> finite_or_fail(std::optional<Float> value, std::string_view name,
                                           std::string_view context) {
    // Separates text that is no number from a number that is infinite or NaN. Words such as "inf"
    // and overflowing values like "1e39" for float take the second message.
    if (!value) return fail(cat(context, " has invalid <", name, ">"));
    if (!std::isfinite(*value)) return fail(cat(context, " has non-finite <", name, ">"));
    return *value;
}

template <typename Float>
std::expected<Float, Error> legacy_number(std::string_view text, std::string_view name,
                                          std::string_view context) {
    // The lenient rule: a missing tag or unreadable content gives 0, and with duplicates the first
    // one counts. An unmatched tag or a non-finite value still fails.
    auto scan = scan_tags(text, name);
    if (!scan) return std::unexpected(scan.error());
    if (scan->count == 0) return Float{0};
    const auto value = read_number<Float>(scan->first);
    if (!value) return Float{0};
    if (!std::isfinite(*value)) return fail(cat(context, " has non-finite <", name, ">"));
    return *value;
}

std::expected<Team, Error> team_value(std::string_view content, std::string_view context) {
    // Surrounding white space is ignored, but case is not: "Cyan" is rejected, and so is empty
    // content.
    const std::string_view trimmed = text::trim_white_space(content);
    if (trimmed == "cyan") return Team::Cyan;
    if (trimmed == "gold") return Team::Gold;
    return fail(cat(context, " expects cyan or gold"));
}

std::expected<Point, Error> parse_point(std::string_view text, std::string_view context) {
    Point point;
    // Coordinates follow the lenient rule, so a point without a z tag lies at z = 0. They are read
    // as double, unlike the positions of spawns and items.
    auto x = legacy_f64(text, "x", context);
    if (!x) return std::unexpected(x.error());
    auto y = legacy_f64(text, "y", context);
    if (!y) return std::unexpected(y.error());
    auto z = legacy_f64(text, "z", context);
    if (!z) return std::unexpected(z.error());
    point.x = *x;
    point.y = *y;
    point.z = *z;
    std::optional<float> optionals[6];
    static constexpr std::string_view names[6] = {"s", "t", "r", "g", "b", "a"};
    // Each optional value is checked even if it ends up unused, so an invalid or repeated r tag
    // fails the point although g, b and a are missing.
    for (std::size_t i = 0; i < 6; ++i) {
        auto value = optional_present_f32(text, names[i], context);
        if (!value) return std::unexpected(value.error());
        optionals[i] = *value;
    }
    point.s = optionals[0].value_or(0.0f);
    point.t = optionals[1].value_or(0.0f);
    // Colour is all or nothing. If one of the four channels is absent, the others are dropped and
    // Point keeps its default colour.
    if (optionals[2] && optionals[3] && optionals[4] && optionals[5]) {
        point.r = *optionals[2];
        point.g = *optionals[3];
        point.b = *optionals[4];
        point.a = *optionals[5];
    }
    return point;
}

std::expected<float, Error> optional_f32_or(std::string_view text, std::string_view name,
                                            std::string_view context, float fallback) {
    auto value = optional_present_f32(text, name, context);
    if (!value) return std::unexpected(value.error());
    return value->value_or(fallback);
}

std::expected<std::vector<std::string_view>, Error> tags_within(std::string_view text,
                                                                std::string_view name,
                                                                std::size_t max,
                                                                std::string_view what) {
    auto found = tags(text, name);
    if (!found) return std::unexpected(found.error());
    // The limit is applied to the number of elements before their contents are parsed, so an
    // oversized list fails early and callers can reserve by its size.
    if (auto counted = limit(found->size(), max, what); !counted) {
        return std::unexpected(counted.error());
    }
    return found;
}

// A running total of points with its overflow and limit messages.
std::expected<void, Error> add_vertices(std::size_t& total, std::size_t more, std::size_t max,
                                        std::string_view what, std::string_view overflow) {
    // The built-in stores the wrapped sum in total even when it reports overflow, so the total is
    // meaningless after a failure and the caller must stop.
    if (__builtin_add_overflow(total, more, &total)) return fail(std::string(overflow));
    return limit(total, max, what);
}

std::expected<void, Error> parse_surfaces(std::string_view world, Map& map) {
    auto polys = tags_within(world, "poly", maxSurfaces, "surfaces");
    if (!polys) return std::unexpected(polys.error());
    map.surfaces.reserve(polys->size());
    // Runs across all polygons, so maxVertices bounds the map as a whole and not a single surface.
    // The points are counted before they are parsed.
    std::size_t vertices = 0;
    for (std::size_t i = 0; i < polys->size(); ++i) {
        const std::string_view poly = (*polys)[i];
        auto points = tags(poly, "point");
        if (!points) return std::unexpected(points.error());
        if (auto added = add_vertices(vertices, points->size(), maxVertices, "vertices",
                                      "vertex count overflow");
            !added) {
            return std::unexpected(added.error());
        }
        auto surface = parse_surface(poly, *points, indexed("surface", i));
        if (!surface) return std::unexpected(surface.error());
        map.surfaces.push_back(std::move(*surface));
    }
    return {};
}

std::expected<void, Error> parse_spawns(std::string_view world, Map& map) {
    auto spawns = tags(world, "spawn");
    if (!spawns) return std::unexpected(spawns.error());
    // Unlike the other entity kinds, which may be absent, at least one spawn is required.
    if (spawns->empty()) return fail("no spawns found");
    if (auto counted = limit(spawns->size(), maxEntitiesPerKind, "spawns"); !counted) {
        return std::unexpected(counted.error());
    }
    map.spawns.reserve(spawns->size());
    for (std::size_t i = 0; i < spawns->size(); ++i) {
        const std::string_view text = (*spawns)[i];
        const std::string context = indexed("spawn", i);
        Spawn spawn;
        // A spawn is lenient about its position: missing coordinates become 0. A yaw that is
        // present must be a valid number, and an absent team gives Team::None.
        auto x = legacy_f32(text, "x", context);
        if (!x) return std::unexpected(x.error());
        auto y = legacy_f32(text, "y", context);
        if (!y) return std::unexpected(y.error());
        auto z = legacy_f32(text, "z", context);
        if (!z) return std::unexpected(z.error());
        auto yaw = optional_f32_or(text, "yaw", context, 0.0f);
        if (!yaw) return std::unexpected(yaw.error());
        auto team = optional_team(text, "team", context);
        if (!team) return std::unexpected(team.error());
        spawn.x = *x;
        spawn.y = *y;
        spawn.z = *z;
        spawn.yaw = *yaw;
        spawn.team = *team;
        map.spawns.push_back(spawn);
    }
    return {};
}

std::expected<void, Error> parse_items(std::string_view world, Map& map) {
    auto items = tags_within(world, "item", maxEntitiesPerKind, "items");
    if (!items) return std::unexpected(items.error());
    map.items.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string_view text = (*items)[i];
        const std::string context = indexed("item", i);
        Item item;
        // An item needs exactly one name, and its content is stored as written, with no trimming.
        auto name = exactly_one(text, "name", context);
        if (!name) return std::unexpected(name.error());
        auto x = legacy_f32(text, "x", context);
        if (!x) return std::unexpected(x.error());
        auto y = legacy_f32(text, "y", context);
        if (!y) return std::unexpected(y.error());
        auto z = legacy_f32(text, "z", context);
        if (!z) return std::unexpected(z.error());
        // Kept as an optional, so an absent rt stays distinct from an rt of 0. An absent val, by
        // contrast, becomes 0.
        auto rt = optional_present_f32(text, "rt", context);
        if (!rt) return std::unexpected(rt.error());
        auto val = optional_f32_or(text, "val", context, 0.0f);
        if (!val) return std::unexpected(val.error());
        item.name = std::string(*name);
        item.x = *x;
        item.y = *y;
        item.z = *z;
        item.rt = *rt;
        item.val = *val;
        map.items.push_back(std::move(item));
    }
    return {};
}

struct RequiredPosition {
    float x;
    float y;
    float z;
};

std::expected<RequiredPosition, Error> required_position(std::string_view text,
                                                         std::string_view context) {
    // The strict counterpart of the lenient coordinates: a missing, repeated, unreadable or
    // non-finite value is an error instead of 0.
    auto x = required_f32(text, "x", context);
    if (!x) return std::unexpected(x.error());
    auto y = required_f32(text, "y", context);
    if (!y) return std::unexpected(y.error());
    auto z = required_f32(text, "z", context);
    if (!z) return std::unexpected(z.error());
    return RequiredPosition{*x, *y, *z};
}

std::expected<void, Error> parse_flag_bases(std::string_view world, Map& map) {
    auto bases = tags_within(world, "flagbase", maxEntitiesPerKind, "flag bases");
    if (!bases) return std::unexpected(bases.error());
    map.flag_bases.reserve(bases->size());
    for (std::size_t i = 0; i < bases->size(); ++i) {
        const std::string context = indexed("flagbase", i);
        auto position = required_position((*bases)[i], context);
        if (!position) return std::unexpected(position.error());
        // The team is mandatory here, so a flag base can't end up with Team::None as a spawn can.
        auto team = required_team((*bases)[i], "team", context);
        if (!team) return std::unexpected(team.error());
        map.flag_bases.push_back(FlagBase{position->x, position->y, position->z, *team});
    }
    return {};
}

std::expected<void, Error> parse_soul_spawns(std::string_view world, Map& map) {
    auto souls = tags_within(world, "soulspawn", maxEntitiesPerKind, "soul spawns");
    if (!souls) return std::unexpected(souls.error());
    map.soul_spawns.reserve(souls->size());
    for (std::size_t i = 0; i < souls->size(); ++i) {
        auto position = required_position((*souls)[i], indexed("soulspawn", i));
        if (!position) return std::unexpected(position.error());
        map.soul_spawns.push_back(SoulSpawn{position->x, position->y, position->z});
    }
    return {};
}

std::expected<void, Error> parse_triggers(std::string_view world, Map& map) {
    auto triggers = tags_within(world, "trigger", maxEntitiesPerKind, "triggers");
    if (!triggers) return std::unexpected(triggers.error());
    map.triggers.reserve(triggers->size());
    // Trigger points have a total of their own, checked against maxTriggerVertices, and don't use
    // up the allowance for surfaces.
    std::size_t vertices = 0;
    for (std::size_t i = 0; i < triggers->size(); ++i) {
        const std::string_view text = (*triggers)[i];
        const std::string context = indexed("trigger", i);
        auto points = tags(text, "point");
        if (!points) return std::unexpected(points.error());
        if (auto added = add_vertices(vertices, points->size(), maxTriggerVertices,
                                      "trigger vertices", "trigger vertex count overflow");
            !added) {
            return std::unexpected(added.error());
        }
        Trigger trigger;
        auto name = exactly_one(text, "name", context);
        if (!name) return std::unexpected(name.error());
        trigger.name = std::string(*name);
        static constexpr std::string_view angleNames[2] = {"yaw", "pitch"};
        float angles[2];
        for (std::size_t k = 0; k < 2; ++k) {
            auto value = optional_f32_or(text, angleNames[k], context, 0.0f);
            if (!value) return std::unexpected(value.error());
            angles[k] = *value;
        }
        trigger.yaw = angles[0];
        trigger.pitch = angles[1];
        static constexpr std::string_view vectorNames[6] = {"px", "py", "pz", "vx", "vy", "vz"};
        // The first three names fill push and the next three fill velocity: k = 1 is py and goes
        // to push[1], k = 4 is vy and goes to velocity[1]. Reordering the names would swap
        // components silently.
        for (std::size_t k = 0; k < 6; ++k) {
            auto value = optional_f32_or(text, vectorNames[k], context, 0.0f);
            if (!value) return std::unexpected(value.error());
            (k < 3 ? trigger.push[k] : trigger.velocity[k - 3]) = *value;
        }
        // Shares the polygon code, so a trigger accepts the same texture and tint tags and
        // inherits their defaults. It has no minimum number of points.
        auto surface = parse_surface(text, *points, context);
        if (!surface) return std::unexpected(surface.error());
        trigger.surface = std::move(*surface);
        map.triggers.push_back(std::move(trigger));
    }
    return {};
}

std::expected<void, Error> parse_challenge_zones(std::string_view world, Map& map) {
    auto zones = tags_within(world, "challengezone", maxEntitiesPerKind, "challenge zones");
    if (!zones) return std::unexpected(zones.error());
    map.challenge_zones.reserve(zones->size());
    for (std::size_t i = 0; i < zones->size(); ++i) {
        const std::string_view text = (*zones)[i];
        const std::string context = indexed("challenge zone", i);
        auto points = tags(text, "point");
        if (!points) return std::unexpected(points.error());
        // The whole surface is parsed and checked although only its points are kept, so an invalid
        // texture scale or tint also fails the zone.
        auto surface = parse_surface(text, *points, context);
        if (!surface) return std::unexpected(surface.error());
        // Surfaces and triggers may have fewer points; a challenge zone needs at least three.
        if (surface->points.size() < 3) return fail(cat(context, " has fewer than three points"));
        auto name = exactly_one(text, "name", context);
        if (!name) return std::unexpected(name.error());
        map.challenge_zones.push_back(
            ChallengeZone{std::string(*name), std::move(surface->points)});
    }
    return {};
}

std::string io_message(int code) {
    return std::error_code(code, std::system_category()).message();
}

// Closes the descriptor on every path out of load.
struct FileDescriptor {
    // Must have a single owner, since a copy would close the same descriptor twice. A negative
    // value from a failed open is skipped by the destructor.
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::vector<std::string_view>, Error> tags(std::string_view text,
                                                         std::string_view name) {
    // Contents are collected in document order as views into text, so the caller must keep that
    // text alive and unchanged. Elements gathered before an unmatched tag are discarded with the
    // error.
    std::vector<std::string_view> found;
    auto counted =
        each_tag(text, name, [&](std::string_view content) { found.push_back(content); });
    if (!counted) return std::unexpected(counted.error());
    return found;
}

std::expected<std::string_view, Error> exactly_one(std::string_view text, std::string_view name,
                                                   std::string_view context) {
    auto scan = scan_tags(text, name);
    if (!scan) return std::unexpected(scan.error());
    if (scan->count == 0) return fail(cat(context, " missing <", name, ">"));
    if (scan->count > 1) return fail(cat(context, " must contain exactly one <", name, ">"));
    return scan->first;
}

// The maximum itself is allowed; the first count to fail is max + 1.
std::expected<void, Error> limit(std::size_t count, std::size_t max, std::string_view what) {
    if (count > max) return fail(cat("too many ", what, " (", std::to_string(count), ")"));
    return {};
}

std::optional<float> read_number_f32(std::string_view text) {
    return read_number<float>(text);
}
std::optional<double> read_number_f64(std::string_view text) {
    return read_number<double>(text);
}

std::expected<float, Error> required_f32(std::string_view text, std::string_view name,
                                         std::string_view context) {
    auto content = exactly_one(text, name, context);
    if (!content) return std::unexpected(content.error());
    return finite_or_fail(read_number<float>(*content), name, context);
}

std::expected<std::optional<float>, Error> optional_present_f32(std::string_view text,
                                                                std::string_view name,
                                                                std::string_view context) {
    auto content = at_most_one(text, name, context);
    if (!content) return std::unexpected(content.error());
    // Only absence gives an empty result. A tag that is present but empty is passed on to the
    // number check and fails as invalid.
    if (!*content) return std::optional<float>{};
    auto value = finite_or_fail(read_number<float>(**content), name, context);
    if (!value) return std::unexpected(value.error());
    return std::optional<float>{*value};
}

std::expected<float, Error> legacy_f32(std::string_view text, std::string_view name,
                                       std::string_view context) {
    return legacy_number<float>(text, name, context);
}

std::expected<double, Error> legacy_f64(std::string_view text, std::string_view name,
                                        std::string_view context) {
    return legacy_number<double>(text, name, context);
}

std::expected<Team, Error> required_team(std::string_view text, std::string_view name,
                                         std::string_view context) {
    auto content = exactly_one(text, name, context);
    if (!content) return std::unexpected(content.error());
    return team_value(*content, context);
}

std::expected<Team, Error> optional_team(std::string_view text, std::string_view name,
                                         std::string_view context) {
    auto content = at_most_one(text, name, context);
    if (!content) return std::unexpected(content.error());
    // Having no tag is the one way to get Team::None; an empty or unknown team name is an error.
    if (!*content) return Team::None;
    return team_value(**content, context);
}

std::optional<std::array<float, 3>> surface_normal(const Point& p0, const Point& p1,
                                                   const Point& p2) {
    // Narrows the coordinates to float before subtracting, so points that differ only beyond float
    // precision collapse and may yield no normal.
    const float x0 = static_cast<float>(p0.x), y0 = static_cast<float>(p0.y),
                z0 = static_cast<float>(p0.z);
    const float e1x = static_cast<float>(p1.x) - x0, e1y = static_cast<float>(p1.y) - y0,
                e1z = static_cast<float>(p1.z) - z0;
    const float e2x = static_cast<float>(p2.x) - x0, e2y = static_cast<float>(p2.y) - y0,
                e2z = static_cast<float>(p2.z) - z0;
    // The cross product of the edges p0 to p1 and p0 to p2. For (0,0,0), (1,0,0) and (0,1,0) it is
    // (0,0,1), and swapping the last two points reverses its direction.
    const float nx = e1y * e2z - e1z * e2y;
    const float ny = e1z * e2x - e1x * e2z;
    const float nz = e1x * e2y - e1y * e2x;
    const float squared = nx * nx + ny * ny + nz * nz;
    const float length = std::sqrt(squared);
    // Zero means coincident or collinear points, or edges so small that the squares underflow. A
    // non-finite length comes from overflow with huge coordinates. Testing here avoids dividing by
    // either.
    if (squared == 0.0f || !std::isfinite(length)) return std::nullopt;
    const std::array<float, 3> unit{nx / length, ny / length, nz / length};
    for (const float component : unit) {
        if (!std::isfinite(component)) return std::nullopt;
    }
    return unit;
}

std::expected<Surface, Error> parse_surface(std::string_view text,
                                            std::span<const std::string_view> point_texts,
                                            std::string_view context) {
    Surface surface;
    surface.points.reserve(point_texts.size());
    // One context buffer for every point of the surface.
    std::string pointContext = cat(context, " point ");
    // The length up to which the buffer is reused. Each round cuts back to it before adding the
    // next index, giving "surface 3 point 0", then "surface 3 point 1".
    const std::size_t prefix = pointContext.size();
    for (std::size_t i = 0; i < point_texts.size(); ++i) {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, i);
        pointContext.resize(prefix);
        pointContext.append(digits, written.ptr);
        auto point = parse_point(point_texts[i], pointContext);
        if (!point) return std::unexpected(point.error());
        surface.points.push_back(*point);
    }
    // The first three points alone decide the normal. If they are collinear, normal_valid is not
    // set, even when later points would span a plane.
    if (surface.points.size() >= 3) {
        if (const auto normal =
                surface_normal(surface.points[0], surface.points[1], surface.points[2])) {
            surface.normal = *normal;
            surface.normal_valid = true;
        }
    }
    auto texname = at_most_one(text, "texname", context);
    if (!texname) return std::unexpected(texname.error());
    // The default name applies when the tag is absent. A tag with blank content gives an empty
    // name.
    surface.texname = *texname ? std::string(text::trim_white_space(**texname)) : "debug.bmp";
    // Names and defaults are paired by index and copied to the fields in the same order below, so
    // the arrays and the assignments must change together.
    static constexpr std::string_view scaleNames[4] = {"texscale", "texscales", "texscalet",
                                                       "texangle"};
    static constexpr float defaults[4] = {512.0f, 1.0f, 1.0f, 0.0f};
    float values[4];
    for (std::size_t k = 0; k < 4; ++k) {
        auto value = optional_f32_or(text, scaleNames[k], context, defaults[k]);
        if (!value) return std::unexpected(value.error());
        values[k] = *value;
    }
    surface.texscale = values[0];
    surface.texscales = values[1];
    surface.texscalet = values[2];
    surface.texangle = values[3];
    auto forceuv = scan_tags(text, "forceuv");
    if (!forceuv) return std::unexpected(forceuv.error());
    // Presence alone sets the flag. The content is not read, so an element containing 0 still
    // turns it on.
    surface.forceuv = forceuv->count > 0;
    auto tint = optional_team(text, "tint", context);
    if (!tint) return std::unexpected(tint.error());
    surface.tint = *tint;
    return surface;
}

std::expected<Map, Error> Map::parse(std::string_view raw) {
    // Must stay alive until the steps finish, because mapText, world and the views taken from them
    // point into this string.
    const std::string text = strip_comments(raw);
    auto mapText = exactly_one(text, "map", "map");
    if (!mapText) return std::unexpected(mapText.error());
    // Searched inside the map element, so text outside it is ignored apart from the check for a
    // second or unmatched map tag.
    auto world = exactly_one(*mapText, "world", "map");
    if (!world) return std::unexpected(world.error());
    Map map;
    using Step = std::expected<void, Error> (*)(std::string_view, Map&);
    // Each step scans the world text from its start and fills its own list, so entity kinds may be
    // mixed freely in the file. The order here decides which error is reported when several kinds
    // are faulty.
    static constexpr Step steps[] = {parse_surfaces,       parse_spawns,      parse_items,
                                     parse_flag_bases,     parse_soul_spawns, parse_triggers,
                                     parse_challenge_zones};
    for (const Step step : steps) {
        if (auto done = step(*world, map); !done) return std::unexpected(done.error());
    }
    return map;
}

std::expected<Map, Error> Map::decode(std::span<const std::uint8_t> bytes) {
    // Checked before the bytes are examined, so an oversized buffer costs no scan. Exactly
    // maxMapBytes bytes are accepted.
    if (bytes.size() > maxMapBytes) return std::unexpected(Error::too_large());
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Covers the raw bytes before comments are removed, so an invalid sequence inside a comment
    // also rejects the map.
    if (!text::is_valid_utf8(text)) return fail("map is not UTF-8");
    return parse(text);
}

std::expected<Map, Error> Map::load(const std::string& path) {
    // O_NONBLOCK: opening a named pipe must not wait for a writer.
    const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    // The message is built from errno before the descriptor object is destroyed, so closing can't
    // overwrite the code.
    if (file.fd < 0) return std::unexpected(Error::io(io_message(errno)));
    struct stat status{};
    if (::fstat(file.fd, &status) != 0) return std::unexpected(Error::io(io_message(errno)));
    // Tests the descriptor already open and not the path, so the file checked is the file read.
    // Directories, pipes and devices are rejected here.
    if (!S_ISREG(status.st_mode)) return std::unexpected(Error::io("not a regular file"));
    if (status.st_size > static_cast<off_t>(maxMapBytes)) {
        return std::unexpected(Error::too_large());
    }
    // Read until the end or one byte beyond the limit, which tells a file that
    // grew past it since fstat.
    constexpr std::size_t readLimit = maxMapBytes + 1;
    // The extra byte leaves room for the read that reports the end: a 100-byte file fills 100 of
    // 101 bytes, and the next read returns 0 without growing the buffer. It also keeps the buffer
    // from being empty when the reported size is 0.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size) + 1);
    std::size_t filled = 0;
    while (true) {
        // The buffer must grow before reading when it is full, because a read of zero bytes
        // returns 0 and would look like the end of the file.
        if (filled == bytes.size()) {
            if (bytes.size() >= readLimit) break;
            // Doubles the buffer but stops at readLimit, so a file that keeps growing can't push
            // it past one byte over the maximum.
            bytes.resize(bytes.size() * 2 < readLimit ? bytes.size() * 2 : readLimit);
        }
        const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            // A signal interrupted the call before any data arrived, so the same read is repeated
            // with filled unchanged.
            if (errno == EINTR) continue;
            return std::unexpected(Error::io(io_message(errno)));
        }
        if (got == 0) break;
        // A read may return less than requested, so the loop goes on from the new position until a
        // read returns 0.
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxMapBytes) return std::unexpected(Error::too_large());
    // Cuts off the unused tail, which would otherwise reach decode as zero bytes after the map
    // text.
    bytes.resize(filled);
    return decode(bytes);
}

}  // namespace qz_map
