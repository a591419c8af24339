// A 64-bit digest of a whole machine state, for tests that pin a long run to
// one stored number. Every field of every record is fed in declaration
// order, floats by their bit patterns, optionals and variants behind a tag
// byte and lists behind their length, so two states digest alike exactly
// when they compare equal (up to a collision).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"

namespace QzGameMachine::StateDigest {

// 64-bit FNV-1a over a byte stream; integers go in little-endian.
class Hasher {
  public:
    void byte(uint8_t b) {
        value_ ^= b;
        value_ *= 0x100000001b3ULL;
    }
    void word(uint64_t w, unsigned bytes = 8) {
        for (unsigned i = 0; i < bytes; ++i) {
            byte(static_cast<uint8_t>(w >> (8 * i)));
        }
    }
    void text(std::string_view bytes);  // length, then the bytes
    uint64_t value() const { return value_; }

  private:
    uint64_t value_ = 0xcbf29ce484222325ULL;
};

uint64_t digestOf(const Core& core);
uint64_t digestOf(const VersionedState& state);  // core, epoch, revision
uint64_t digestOf(std::span<const TransientEffect> effects);
uint64_t digestOf(const TransientEffects& effects);

// Feed a record into a running digest, to digest several values as one.
void feed(Hasher& h, const Core& core);
void feed(Hasher& h, std::span<const TransientEffect> effects);

}  // namespace QzGameMachine::StateDigest
