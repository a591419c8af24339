/*
 * Turns constant tables of field kinds into space-separated text lines, each a keyword, head
 * values and sometimes a variant with values of its own. A call by keyword finds its row through a
 * hash table built at compile time, takes the matching size plan, computes an upper bound for the
 * line and then writes straight into the reserved room. A call with a caller's own row takes the
 * same path but sizes the fields afresh. The tables, plans and buckets are constants derived from
 * lineRows, so an edited row updates the others when the code is built.
 */
#include "machine/bridge/schema/ResponseLines.hpp"

#include <algorithm>
#include <array>

#include "machine/base/Text.hpp"
#include "machine/bridge/schema/Enumerations.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

// The head holds only what both delivery variants share. The variant's keyword follows it and
// tells a reader which fields come next.
constexpr std::array<LineField, 1> deliveryHead = {{
    {"slot", LineKind::slot()},
}};
constexpr std::array<LineField, 3> deliveryPrepareHumanFields = {{
    {"client", LineKind::u64()},
    {"occupant_epoch", LineKind::u64()},
    {"serial", LineKind::u64()},
}};
// Shares map_revision, view_revision, yaw and pitch with the view-lock line, but carries
// occupant_epoch where that line has an actor and published_at.
constexpr std::array<LineField, 5> deliveryForcedViewFields = {{
    {"map_revision", LineKind::u64()},
    {"occupant_epoch", LineKind::u64()},
    {"view_revision", LineKind::u64()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
}};
constexpr std::array<ResponseVariantSpec, 2> deliveryVariants = {{
    {"prepare-human", "PrepareHuman", deliveryPrepareHumanFields},
    {"forced-view", "ForcedView", deliveryForcedViewFields},
}};
// ready is a bool_() here but a flag() in the bot and input lines. These are separate kinds, so
// one can't be swapped for the other on the strength of the shared name.
constexpr std::array<LineField, 4> projectHead = {{
    {"actor", LineKind::actor()},
    {"team", LineKind::range(0, 2)},
    {"join_time_ms", LineKind::u64()},
    {"ready", LineKind::bool_()},
}};
constexpr std::array<LineField, 10> projectAliveFields = {{
    {"health", LineKind::int_()},
    {"armor", LineKind::int_()},
    {"slugs", LineKind::int_()},
    {"rockets", LineKind::int_()},
    {"cells", LineKind::int_()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"score", LineKind::int_()},
    {"next_fire_at_ms", LineKind::u64()},
    {"pose_revision", LineKind::u64()},
}};
// Differs from the alive list in more than its first field: slugs, rockets, cells and
// next_fire_at_ms are missing. The dead-resource line carries exactly those four for an actor.
constexpr std::array<LineField, 7> projectDeadFields = {{
    {"respawn_at_ms", LineKind::u64()},
    {"health", LineKind::int_()},
    {"armor", LineKind::int_()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"score", LineKind::int_()},
    {"pose_revision", LineKind::u64()},
}};
// The spectator variant has no fields, so its line ends with the variant's keyword. It still has
// to be chosen explicitly, since a row with variants refuses a line without one.
constexpr std::array<ResponseVariantSpec, 3> projectVariants = {{
    {"spectator", "Spectator", {}},
    {"alive", "Alive", projectAliveFields},
    {"dead", "Dead", projectDeadFields},
}};
// Close to the input head but not a prefix of it: profile comes second, and sequence, kill and
// throw_soul are absent. A value list built for one does not fit the other, 14 values against 16.
constexpr std::array<LineField, 14> botHead = {{
    {"actor", LineKind::actor()},
    {"profile", LineKind::codedEnum(botProfileEnum)},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"game_time_ms", LineKind::u64()},
    {"forward", LineKind::flag()},
    {"back", LineKind::flag()},
    {"left", LineKind::flag()},
    {"right", LineKind::flag()},
    {"jump", LineKind::flag()},
    {"fire1", LineKind::flag()},
    {"fire2", LineKind::flag()},
    {"fire3", LineKind::flag()},
    {"ready", LineKind::flag()},
}};
constexpr std::array<LineField, 16> inputHead = {{
    {"actor", LineKind::actor()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"game_time_ms", LineKind::u64()},
    {"sequence", LineKind::int_()},
    {"forward", LineKind::flag()},
    {"back", LineKind::flag()},
    {"left", LineKind::flag()},
    {"right", LineKind::flag()},
    {"jump", LineKind::flag()},
    {"fire1", LineKind::flag()},
    {"fire2", LineKind::flag()},
    {"fire3", LineKind::flag()},
    {"kill", LineKind::flag()},
    {"ready", LineKind::flag()},
    {"throw_soul", LineKind::flag()},
}};
// Supplies the four values that the project line's dead variant leaves out.
constexpr std::array<LineField, 5> deadResourceHead = {{
    {"actor", LineKind::actor()},
    {"slugs", LineKind::int_()},
    {"rockets", LineKind::int_()},
    {"cells", LineKind::int_()},
    {"next_fire_at_ms", LineKind::u64()},
}};
constexpr std::array<LineField, 2> protectionHead = {{
    {"actor", LineKind::actor()},
    {"deadline_ms", LineKind::u64()},
}};
constexpr std::array<LineField, 2> captureHead = {{
    {"actor", LineKind::actor()},
    {"captures", LineKind::int_()},
}};
constexpr std::array<LineField, 2> queuedHead = {{
    {"actor", LineKind::actor()},
    {"position", LineKind::u64()},
}};
// The only row with a bytes() field.
constexpr std::array<LineField, 2> identityHead = {{
    {"actor", LineKind::actor()},
    {"name", LineKind::bytes()},
}};
constexpr std::array<LineField, 7> poseHead = {{
    {"actor", LineKind::actor()},
    {"position_bits", LineKind::vec3Bits()},
    {"previous_position_bits", LineKind::vec3Bits()},
    {"velocity_bits", LineKind::vec3Bits()},
    {"next_jump_at_ms", LineKind::u64()},
    {"revision", LineKind::u64()},
    {"damage_pulse", LineKind::int_()},
}};
// published_at is the only optInt() field in these tables; the other fields have no optional form.
constexpr std::array<LineField, 6> viewLockHead = {{
    {"actor", LineKind::actor()},
    {"map_revision", LineKind::u64()},
    {"view_revision", LineKind::u64()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"published_at", LineKind::optInt()},
}};
// The longest row, with 40 fields and no variant. Fields named _bits and the two masks go through
// u32(), while the neighbouring speeds and radii may be int_(), so each kind must be chosen per
// field and not by theme.
constexpr std::array<LineField, 40> rulesHead = {{
    {"mode", LineKind::u64()},
    {"powerups", LineKind::flag()},
    {"noitem_mask", LineKind::u32()},
    {"item_radius", LineKind::int_()},
    {"player_radius", LineKind::int_()},
    {"friction", LineKind::int_()},
    {"ground_accel", LineKind::int_()},
    {"air_accel", LineKind::int_()},
    {"weak_factor_bits", LineKind::u32()},
    {"self_factor_bits", LineKind::u32()},
    {"armor_absorb_bits", LineKind::u32()},
    {"jump_speed", LineKind::int_()},
    {"max_speed", LineKind::int_()},
    {"gravity", LineKind::int_()},
    {"physics_mode", LineKind::int_()},
    {"rail_damage", LineKind::u64()},
    {"knockback", LineKind::u64()},
    {"rocket_speed_bits", LineKind::u32()},
    {"rocket_radius_bits", LineKind::u32()},
    {"rocket_damage", LineKind::u64()},
    {"start_health", LineKind::u64()},
    {"start_slugs", LineKind::u64()},
    {"start_rockets", LineKind::u64()},
    {"start_cells", LineKind::u64()},
    {"start_armor", LineKind::u64()},
    {"shaft_damage", LineKind::u64()},
    {"shaft_reload_ms", LineKind::u64()},
    {"rocket_reload_ms", LineKind::u64()},
    {"rail_reload_ms", LineKind::u64()},
    {"shaft_range_bits", LineKind::u32()},
    {"health_regen", LineKind::u64()},
    {"armor_regen", LineKind::u64()},
    {"frag_limit", LineKind::u64()},
    {"time_limit_ms", LineKind::u64()},
    {"self_damage", LineKind::flag()},
    {"noweapon_mask", LineKind::u32()},
    {"capture_limit", LineKind::u64()},
    {"arena_round_limit", LineKind::u64()},
    {"arena_round_time_limit_ms", LineKind::u64()},
    {"rail_trail_ms", LineKind::u64()},
}};
constexpr std::array<LineField, 4> matchHead = {{
    {"phase", LineKind::u64()},
    {"started_at_ms", LineKind::u64()},
    {"cyan", LineKind::int_()},
    {"gold", LineKind::int_()},
}};
constexpr std::array<LineField, 6> trainingHead = {{
    {"rocket_shots", LineKind::u64()},
    {"rocket_hits", LineKind::u64()},
    {"rail_shots", LineKind::u64()},
    {"rail_hits", LineKind::u64()},
    {"shaft_shots", LineKind::u64()},
    {"shaft_hits", LineKind::u64()},
}};
constexpr std::array<LineField, 4> challengeHead = {{
    {"position", LineKind::u64()},
    {"total", LineKind::u64()},
    {"completed", LineKind::flag()},
    {"elapsed_ms", LineKind::u64()},
}};
constexpr std::array<LineField, 2> trainingGoalHead = {{
    {"status", LineKind::u64()},
    {"elapsed_ms", LineKind::u64()},
}};
// legacy_kind and pickup_kind are plain u64() numbers, unlike the sound line's kind, which goes
// through a named enumeration.
constexpr std::array<LineField, 8> itemHead = {{
    {"authored_index", LineKind::u64()},
    {"legacy_kind", LineKind::u64()},
    {"pickup_kind", LineKind::u64()},
    {"amount", LineKind::u64()},
    {"respawn_ms", LineKind::u64()},
    {"entity_ref", LineKind::u64()},
    {"next_available_at_ms", LineKind::u64()},
    {"position_bits", LineKind::vec3Bits()},
}};
// Carries three positions with different roles in the order current, previous, base, and
// return_at_ms stands between the last two groups. All of them are vec3Bits(), so the kind alone
// would not reveal a swap.
constexpr std::array<LineField, 9> flagHead = {{
    {"team", LineKind::u64()},
    {"state", LineKind::u64()},
    {"carrier_slot", LineKind::u64()},
    {"carrier_epoch", LineKind::u64()},
    {"position_bits", LineKind::vec3Bits()},
    {"previous_position_bits", LineKind::vec3Bits()},
    {"velocity_bits", LineKind::vec3Bits()},
    {"return_at_ms", LineKind::u64()},
    {"base_position_bits", LineKind::vec3Bits()},
}};
constexpr std::array<LineField, 17> npcHead = {{
    {"entity_index", LineKind::u64()},
    {"generation", LineKind::u64()},
    {"body_rgb", LineKind::u32()},
    {"eye_rgb", LineKind::u32()},
    {"alive", LineKind::flag()},
    {"active", LineKind::flag()},
    {"position_bits", LineKind::vec3Bits()},
    {"previous_position_bits", LineKind::vec3Bits()},
    {"velocity_bits", LineKind::vec3Bits()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"health", LineKind::int_()},
    {"armor", LineKind::int_()},
    {"slugs", LineKind::int_()},
    {"rockets", LineKind::int_()},
    {"cells", LineKind::int_()},
    {"death_at_ms", LineKind::u64()},
}};
constexpr std::array<LineField, 4> triggerHead = {{
    {"world_index", LineKind::u64()},
    {"next_activation_at_ms", LineKind::u64()},
    {"kind_code", LineKind::range(0, 2)},
    {"position_bits", LineKind::vec3Bits()},
}};
// wire_slot has the same range(0, 127) in the rocket, explosion, sound and beam rows, so a changed
// limit has to be changed in all four.
constexpr std::array<LineField, 8> rocketHead = {{
    {"wire_slot", LineKind::range(0, 127)},
    {"owner_npc", LineKind::flag()},
    {"owner_index", LineKind::u64()},
    {"strong", LineKind::flag()},
    {"position_bits", LineKind::vec3Bits()},
    {"velocity_bits", LineKind::vec3Bits()},
    {"launched_at_ms", LineKind::u64()},
    {"expires_at_ms", LineKind::u64()},
}};
constexpr std::array<LineField, 6> explosionHead = {{
    {"wire_slot", LineKind::range(0, 127)},
    {"owner_npc", LineKind::flag()},
    {"owner_index", LineKind::u64()},
    {"strong", LineKind::flag()},
    {"position_bits", LineKind::vec3Bits()},
    {"start_ms", LineKind::u64()},
}};
// owner_kind takes a range(0, 2) value where the rocket, explosion and beam rows have the two-way
// owner_npc flag.
constexpr std::array<LineField, 7> soundHead = {{
    {"wire_slot", LineKind::range(0, 127)},
    {"kind", LineKind::namedEnum(soundKindEnum)},
    {"owner_kind", LineKind::range(0, 2)},
    {"owner_index", LineKind::u64()},
    {"position_bits", LineKind::vec3Bits()},
    {"velocity_bits", LineKind::vec3Bits()},
    {"start_ms", LineKind::u64()},
}};
// The previous_ group repeats origin, yaw, pitch, endpoint and start only. Length, activation
// sequence and expiry have no earlier counterpart.
constexpr std::array<LineField, 18> beamHead = {{
    {"wire_slot", LineKind::range(0, 127)},
    {"shaft", LineKind::flag()},
    {"owner_npc", LineKind::flag()},
    {"owner_index", LineKind::u64()},
    {"strong", LineKind::flag()},
    {"origin_bits", LineKind::vec3Bits()},
    {"yaw", LineKind::int_()},
    {"pitch", LineKind::int_()},
    {"endpoint_bits", LineKind::vec3Bits()},
    {"length_bits", LineKind::u32()},
    {"activation_sequence", LineKind::int_()},
    {"start_ms", LineKind::u64()},
    {"expires_at_ms", LineKind::u64()},
    {"previous_origin_bits", LineKind::vec3Bits()},
    {"previous_yaw", LineKind::int_()},
    {"previous_pitch", LineKind::int_()},
    {"previous_endpoint_bits", LineKind::vec3Bits()},
    {"previous_start_ms", LineKind::u64()},
}};
// A row's index here is also its index in rowPlans and the number stored in rowOfBucket. Both are
// computed from this table, so rows may be reordered freely, but the order is visible through
// responseLineSchema. An array size larger than the number of rows leaves an empty keyword, which
// the assertion below rejects.
constexpr std::array<ResponseLineSpec, 24> lineRows = {{
    {"DeliveryLine", "delivery", deliveryHead, deliveryVariants},
    {"ProjectLine", "project", projectHead, projectVariants},
    {"BotLine", "bot", botHead, {}},
    {"InputLine", "input", inputHead, {}},
    {"DeadResourceLine", "dead-resource", deadResourceHead, {}},
    {"ProtectionLine", "protection", protectionHead, {}},
    {"CaptureLine", "capture", captureHead, {}},
    {"QueuedLine", "queued", queuedHead, {}},
    {"IdentityLine", "identity", identityHead, {}},
    {"PoseLine", "pose", poseHead, {}},
    {"ViewLockLine", "view-lock", viewLockHead, {}},
    {"RulesLine", "rules", rulesHead, {}},
    {"MatchLine", "match", matchHead, {}},
    {"TrainingLine", "training", trainingHead, {}},
    {"ChallengeLine", "challenge", challengeHead, {}},
    {"TrainingGoalLine", "training-goal", trainingGoalHead, {}},
    {"ItemLine", "item", itemHead, {}},
    {"FlagLine", "flag", flagHead, {}},
    {"NpcLine", "npc", npcHead, {}},
    {"TriggerLine", "trigger", triggerHead, {}},
    {"RocketLine", "rocket", rocketHead, {}},
    {"ExplosionLine", "explosion", explosionHead, {}},
    {"SoundLine", "sound", soundHead, {}},
    {"BeamLine", "beam", beamHead, {}},
}};

// The loop must bind by reference: the caller subtracts entry.variants.data() from the returned
// pointer to get the variant's index, which works only for an element of that very span.
const ResponseVariantSpec* findVariant(const ResponseLineSpec& entry, std::string_view keyword) {
    for (const auto& variant : entry.variants) {
        if (variant.keyword == keyword) return &variant;
    }
    return nullptr;
}

// Writes without checking the room, so the caller's bound must cover the whole line. A null result
// means that a value did not fit. chosen is read only when variant is set, and appendPlannedLine
// sets variant only if chosen holds a value.
char* writeLine(char* at, const ResponseLineSpec& entry, std::span<const LineValue> head,
                const ResponseVariantSpec* variant,
                const std::optional<ResponseLineSpec::ChosenVariant>& chosen) {
    at = std::copy(entry.keyword.begin(), entry.keyword.end(), at);
    at = writeFieldTokens(at, entry.headFields, head);
    // The null test has to come before the separator is stored, as a failed head leaves no
    // position to write at. A row without a variant ends here.
    if (at == nullptr || variant == nullptr) return at;
    *at++ = ' ';
    at = std::copy(variant->keyword.begin(), variant->keyword.end(), at);
    return writeFieldTokens(at, variant->fields, chosen->values);
}

// The line's room given the most its head and its variant can take: known
// from the row alone unless a field grows with its value.
struct FieldsPlan {
    // The part of the bound that holds for whatever values are passed.
    size_t fixedBytes = 0;
    bool grows = false;

    // Goes over the field list once at compile time, so that a later line needs no walk over its
    // fields unless one of them grows.
    static constexpr FieldsPlan of(std::span<const LineField> fields) {
        return {maxFixedFieldBytes(fields), anyGrowsWithValue(fields)};
    }
    size_t maxBytes(std::span<const LineField> fields, std::span<const LineValue> values) const {
        // The values are looked at only when grows is set; otherwise the bound is a stored
        // constant.
        return fixedBytes + (grows ? maxGrowingFieldBytes(fields, values) : 0);
    }
};

// Must be at least the largest number of variants in a row, which is the three of the project row.
// everyRowHasItsBucket checks it.
constexpr size_t maxRowVariants = 3;

// Unused variant places keep their zero plans. They are not reached, because a variant's index
// comes from a successful search in the row.
struct RowPlan {
    FieldsPlan head;
    std::array<FieldsPlan, maxRowVariants> variants;
};

// Worked out once, when the machine is built.
constexpr std::array<RowPlan, lineRows.size()> rowPlans = [] {
    std::array<RowPlan, lineRows.size()> plans{};
    for (size_t row = 0; row < lineRows.size(); ++row) {
        plans[row].head = FieldsPlan::of(lineRows[row].headFields);
        // The second limit keeps the index inside the plan's array. Variants beyond it would get
        // no plan, which is why the assertion below refuses such a row.
        for (size_t v = 0; v < lineRows[row].variants.size() && v < maxRowVariants; ++v) {
            plans[row].variants[v] = FieldsPlan::of(lineRows[row].variants[v].fields);
        }
    }
    return plans;
}();

// A keyword's row by its length and first two bytes: the rows' keywords
// fall into distinct buckets (checked below), so one compare confirms it.
constexpr size_t keywordBuckets = 64;
// Marks an empty bucket. It can't be mistaken for a row, since 64 distinct buckets allow no row
// index above 63.
constexpr uint8_t noRow = 0xFF;

// Needs a keyword of at least two bytes. For "bot" the sum is 3 + 3 × 98 + 111 = 408, and 408 % 64
// gives bucket 24. The length separates keywords that begin alike: "training" falls in 22 and
// "training-goal" in 27. The casts keep bytes above 127 from counting as negative where char is
// signed.
constexpr size_t bucketOf(std::string_view keyword) {
    return (keyword.size() + 3 * static_cast<uint8_t>(keyword[0]) +
            static_cast<uint8_t>(keyword[1])) %
           keywordBuckets;
}

constexpr std::array<uint8_t, keywordBuckets> rowOfBucket = [] {
    std::array<uint8_t, keywordBuckets> rows{};
    rows.fill(noRow);
    for (size_t row = 0; row < lineRows.size(); ++row) {
        // If two rows met in one bucket, the later would overwrite the earlier. Nothing is
        // reported here; the check below notices that the earlier row no longer finds itself.
        rows[bucketOf(lineRows[row].keyword)] = static_cast<uint8_t>(row);
    }
    return rows;
}();

// Looks up each row's own keyword and expects its own index back, which also rules out duplicate
// keywords. The two other conditions guard the two-byte precondition of bucketOf and the plan's
// room for variants.
constexpr bool everyRowHasItsBucket() {
    for (size_t row = 0; row < lineRows.size(); ++row) {
        if (lineRows[row].keyword.size() < 2 || lineRows[row].variants.size() > maxRowVariants ||
            rowOfBucket[bucketOf(lineRows[row].keyword)] != row)
            return false;
    }
    return true;
}
// This also fires for a keyword shorter than two bytes or a row with more than maxRowVariants
// variants, so a new row can trip it without any shared bucket.
static_assert(everyRowHasItsBucket(), "two line keywords share a bucket: change bucketOf");

// Returns a pointer into lineRows itself, from which appendResponseLine derives the plan's index.
const ResponseLineSpec* findRow(std::string_view keyword) {
    if (keyword.size() < 2) return nullptr;
    const uint8_t row = rowOfBucket[bucketOf(keyword)];
    // The empty mark is tested first because 255 is no valid index into lineRows. The compare is
    // needed because foreign keywords can land in a used bucket: "box" has the length and first
    // two bytes of "bot", so it reaches bucket 24 too and is turned down here.
    if (row == noRow || lineRows[row].keyword != keyword) return nullptr;
    return &lineRows[row];
}

// Settles the variant and the bound before touching out, so a wrong variant returns false with the
// buffer unchanged. Values that don't fit are found only while writing. plan may be null; if
// given, it must belong to entry, as its variants are indexed by their position in the row.
bool appendPlannedLine(std::string& out, const ResponseLineSpec& entry, const RowPlan* plan,
                       std::span<const LineValue> head,
                       const std::optional<ResponseLineSpec::ChosenVariant>& variant) {
    const ResponseVariantSpec* chosen = nullptr;
    size_t maxBytes = entry.keyword.size() + (plan ? plan->head.maxBytes(entry.headFields, head)
                                                   : maxFieldTokenBytes(entry.headFields, head));
    if (variant) {
        chosen = findVariant(entry, variant->keyword);
        // Also covers a variant passed for a row that has none, because the search through an
        // empty list finds nothing.
        if (chosen == nullptr) return false;
        const size_t v = static_cast<size_t>(chosen - entry.variants.data());
        // The 1 is the space before the variant's keyword. For "project" with "alive" the bound is
        // 7 + head + 1 + 5 + variant fields.
        maxBytes += 1 + chosen->keyword.size() +
                    (plan ? plan->variants[v].maxBytes(chosen->fields, variant->values)
                          : maxFieldTokenBytes(chosen->fields, variant->values));
    } else if (!entry.variants.empty()) {
        return false;
    }
    // maxBytes is an upper bound, not the length; the line's actual end is the pointer that
    // writeLine returns.
    return Text::appendWritten(
        out, maxBytes, [&](char* at) { return writeLine(at, entry, head, chosen, variant); });
}

}  // namespace

bool ResponseLineSpec::appendLine(std::string& out, const ResponseLineSpec& entry,
                                  std::span<const LineValue> head,
                                  const std::optional<ChosenVariant>& variant) {
    // No plan is passed, since entry may be a copy or a row of the caller's own with no place in
    // lineRows.
    return appendPlannedLine(out, entry, nullptr, head, variant);
}

std::optional<std::string> ResponseLineSpec::render(const ResponseLineSpec& entry,
                                                    std::span<const LineValue> head,
                                                    const std::optional<ChosenVariant>& variant) {
    std::string line;
    if (!appendLine(line, entry, head, variant)) return std::nullopt;
    return line;
}

bool appendResponseLine(std::string& out, std::string_view keyword, std::span<const LineValue> head,
                        const std::optional<ResponseLineSpec::ChosenVariant>& variant) {
    const ResponseLineSpec* row = findRow(keyword);
    if (row == nullptr) return false;
    // The subtraction is valid because findRow points into lineRows; a copy from
    // tryResponseLineSpec could not be used this way.
    const RowPlan& plan = rowPlans[static_cast<size_t>(row - lineRows.data())];
    return appendPlannedLine(out, *row, &plan, head, variant);
}

std::span<const ResponseLineSpec> responseLineSchema() {
    return lineRows;
}

std::optional<ResponseLineSpec> tryResponseLineSpec(std::string_view keyword) {
    const ResponseLineSpec* row = findRow(keyword);
    if (row == nullptr) return std::nullopt;
    // Copies the row, but its views and spans still refer to the static tables and outlive the
    // copy.
    return *row;
}

}  // namespace QzGameMachine::Bridge::Schema
