/*
 * Writes the sacrifice state as space-separated text, appended straight to the caller's string.
 * The layout line is a fixed run of tokens, while the round line first picks none, opening or
 * assigned and then lets a visitor write the soul's state as a keyword followed by its numbers.
 * Both visitors go through the same actor and dropped-soul functions, so a carried or dropped soul
 * has the same tokens before and after an obelisk is assigned.
 */
#include "machine/bridge/SacrificeLines.hpp"

#include <variant>

#include "machine/bridge/ResponseLines.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// An alternative of the opening soul that no overload accepts makes std::visit fail to compile, so
// a new state cannot be left without text.
struct OpeningSoulText {
    std::string& out;

    void operator()(const SacrificeOpeningSoul::Waiting& waiting) const {
        out.append("waiting ");
        appendUnsignedDecimal(out, waiting.releaseAt.value);
    }
    void operator()(const SacrificeOpeningSoul::Available&) const { out.append("available"); }
    void operator()(const SoulCarrierProjection& carried) const {
        out.append("carried ");
        renderSnapshotActor(out, carried.carrier);
    }
    void operator()(const SacrificeSoulMotion& dropped) const {
        out.append("dropped ");
        renderSnapshotDroppedObjective(out, dropped);
    }
};

struct AssignedSoulText {
    std::string& out;

    void operator()(const SoulCarrierProjection& carried) const {
        out.append("carried ");
        renderSnapshotActor(out, carried.carrier);
    }
    void operator()(const SacrificeSoulMotion& dropped) const {
        out.append("dropped ");
        renderSnapshotDroppedObjective(out, dropped);
    }
    void operator()(const SacrificeScoringClock& secured) const {
        out.append("secured ");
        appendUnsignedDecimal(out, secured.accumulatedMs);
    }
    // The secured clock the extraction interrupted is the host's scoring
    // remainder; the extraction's length is a constant it knows itself.
    void operator()(const SacrificeExtractionProjection& extracting) const {
        // For slot 2, epoch 7, 400 ms elapsed and 9000 ms secured the text is "extracting 2 7 400
        // 9000".
        out.append("extracting ");
        renderSnapshotActor(out, extracting.participant);
        out.push_back(' ');
        appendUnsignedDecimal(out, extracting.elapsedMs);
        out.push_back(' ');
        appendUnsignedDecimal(out, extracting.securedClock.accumulatedMs);
    }
};

}  // namespace

void renderSnapshotActor(std::string& out, ActorId actor) {
    appendUnsignedDecimal(out, actor.slot);
    out.push_back(' ');
    appendUnsignedDecimal(out, actor.occupantEpoch.value);
}

void renderSnapshotDroppedObjective(std::string& out, const SacrificeSoulMotion& dropped) {
    renderVec3F32(out, dropped.position);
    out.push_back(' ');
    renderVec3F32(out, dropped.previousPosition);
    out.push_back(' ');
    renderVec3F32(out, dropped.velocity);
    out.push_back(' ');
    appendUnsignedDecimal(out, dropped.returnAt.value);
}

void renderSnapshotSacrificeLayoutLine(std::string& out, const SacrificeProjection& sacrifice) {
    out.append("sacrifice present ");
    renderVec3F32(out, sacrifice.soul);
    out.push_back(' ');
    renderVec3F32(out, sacrifice.firstObelisk);
    out.push_back(' ');
    renderVec3F32(out, sacrifice.secondObelisk);
    out.push_back(' ');
    // Radii are written as the integer held in bits, not as a fraction, so the reader has to
    // rebuild the value from those bits.
    appendUnsignedDecimal(out, sacrifice.soulRadius.bits);
    out.push_back(' ');
    appendUnsignedDecimal(out, sacrifice.obeliskRadius.bits);
}

void renderSnapshotSacrificeRoundLine(std::string& out,
                                      const std::optional<SacrificeRoundProjection>& round) {
    if (!round) {
        out.append("sacrifice-round none");
        return;
    }
    if (const auto* opening = std::get_if<SacrificeOpeningSoulProjection>(&round->value)) {
        out.append("sacrifice-round opening ");
        std::visit(OpeningSoulText{out}, opening->value);
        return;
    }
    // With the opening case gone, std::get throws std::bad_variant_access if the round holds
    // anything but an assignment.
    const auto& assigned = std::get<SacrificeAssignedProjection>(round->value);
    out.append("sacrifice-round assigned ");
    // Every assignment other than second is written as 0, and below every owner other than cyan as
    // 2. Second obelisk, cyan owner, score 3 to 2 and 1500 ms secured give "sacrifice-round
    // assigned 1 1 3 2 secured 1500".
    out.append(assigned.assignment == SacrificeObelisk::second ? "1 " : "0 ");
    out.append(assigned.owner == ObjectiveTeam::cyan ? "1 " : "2 ");
    appendUnsignedDecimal(out, assigned.cyanScore);
    out.push_back(' ');
    appendUnsignedDecimal(out, assigned.goldScore);
    out.push_back(' ');
    std::visit(AssignedSoulText{out}, assigned.soul.value);
}

}  // namespace QzGameMachine::Bridge::Native
