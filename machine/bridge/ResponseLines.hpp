// The lines of the step response that are not per-slot projections (the
// effect and delivery lines, the digest, the slot tokens and vectors), and
// the two gateways through which every schema-driven line and effect is
// written. Every function appends to the document's buffer: no line of its
// own is allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "machine/bridge/RenderedLines.hpp"
#include "machine/bridge/schema/Kinds.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"
#include "machine/model/Model.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Deliveries.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine::Bridge::Native {

using Schema::LineValue;
using ChosenVariant = Schema::ResponseLineSpec::ChosenVariant;

// The line of the keyword's row with these values, or "codec-mismatch " and
// the keyword when there is no row or the row refuses them. Never a part of
// a line; no line break.
void responseLine(std::string& out, std::string_view keyword, std::span<const LineValue> head,
                  const std::optional<ChosenVariant>& variant = std::nullopt);

// The same for an effect, by wire name, without the "effect" prefix.
void effectLine(std::string& out, std::string_view wireName, std::span<const LineValue> values);

// One effect of a commit, without the "effect" prefix.
void renderEffectLine(std::string& out, const TransientEffect& effect);

// "delivery", the slot, and the delivery's variant.
void renderDeliveryLine(std::string& out, SlotIndex slot, const Delivery& delivery);

// The modern bot state's text form on one line.
std::string flatRepr(const ModernBotStateV1& state);

// The text after "digest ": times, counters, phase, slot tokens, bot entries.
// Given the bot entries rendered last, an entry whose brain and input are
// the ones it was written from is copied.
void renderDigest(std::string& out, const VersionedState& state,
                  SlotLinePlaces<BotEntryKey>& entries);
void renderDigest(std::string& out, const VersionedState& state);

// The stored bits of x, y and z, unsigned decimal, separated by single spaces.
void renderVec3F32(std::string& out, const QzGamelogicModel::Vec3F32& v);

// Decimal numbers appended without locale.
void appendUnsignedDecimal(std::string& out, uint64_t value);
void appendSignedDecimal(std::string& out, int64_t value);

// A counter's next value, or "exhausted".
void appendCounter(std::string& out, const CounterState& counter);

// "warmup", "active" or "post-match".
std::string_view matchPhaseWord(MatchPhase phase);

}  // namespace QzGameMachine::Bridge::Native
