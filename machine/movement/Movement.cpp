#include "machine/movement/Movement.hpp"

#include <bit>

namespace QzGameMachine {

namespace {

using QzGamelogicModel::Geometry::Float64::Vec3;

constexpr double fromBits(uint64_t bits) {
    return std::bit_cast<double>(bits);
}

// pi / 32768 and the odd Taylor coefficients 1/1! .. -1/11!, as exact patterns.
constexpr double radiansPerUnit = fromBits(0x3F1921FB54442D18);
constexpr double c0 = fromBits(0x3FF0000000000000);
constexpr double c1 = fromBits(0xBFC5555555555555);
constexpr double c2 = fromBits(0x3F81111111111111);
constexpr double c3 = fromBits(0xBF2A01A01A01A01A);
constexpr double c4 = fromBits(0x3EC71DE3A556C734);
constexpr double c5 = fromBits(0xBE5AE64567F544E4);

constexpr uint32_t quarterTurn = 16384;
constexpr uint32_t halfTurn = 32768;

// Sine of q in 0 .. 16384. The ends are exact constants: the series would
// miss 1.0 at the quarter turn.
double quarterSin(uint32_t q) {
    if (q == 0) {
        return 0.0;
    }
    if (q == quarterTurn) {
        return 1.0;
    }
    const double x = static_cast<double>(q) * radiansPerUnit;
    const double s = x * x;
    double p = c5 * s;
    p = c4 + p;
    p = p * s;
    p = c3 + p;
    p = p * s;
    p = c2 + p;
    p = p * s;
    p = c1 + p;
    p = p * s;
    p = c0 + p;
    return x * p;
}

// n in 0 .. 32767 folded into the first quadrant.
uint32_t fold(uint32_t n) {
    return (n <= quarterTurn) ? n : halfTurn - n;
}

double control(bool held) {
    return held ? 1.0 : 0.0;
}

}  // namespace

MovementConstants movementConstants(const Rules& rules) {
    return MovementConstants{rules.gravity,     rules.jumpSpeed, rules.maxSpeed,
                             rules.groundAccel, rules.airAccel,  rules.friction};
}

uint16_t movementAngle(int64_t angle) {
    // Conversion to unsigned is modulo 2^64, so the low 16 bits are the
    // Euclidean remainder modulo 65536 for negative angles too.
    return static_cast<uint16_t>(static_cast<uint64_t>(angle) & 0xFFFFu);
}

double movementSin(uint16_t angle) {
    const uint32_t p = angle;
    if (p < halfTurn) {
        return quarterSin(fold(p));
    }
    return -quarterSin(fold(p - halfTurn));
}

double movementCos(uint16_t angle) {
    // 16-bit wrap-around addition of the quarter turn.
    return movementSin(static_cast<uint16_t>(angle + quarterTurn));
}

MovementDirections movementDirections(uint16_t yaw, uint16_t pitch, bool forward, bool back,
                                      bool left, bool right) {
    const double c = movementCos(yaw);
    const double s = movementSin(yaw);
    const double m = movementCos(pitch);
    const double o = movementSin(pitch);
    const double r = control(right) - control(left);
    const double b = control(back) - control(forward);
    const Vec3 wish{c * r - s * b, 0.0, s * r + c * b};
    const Vec3 look{s * m, -o, (-c) * m};
    return MovementDirections{wish, look};
}

}  // namespace QzGameMachine

namespace QzGameMachine::Movement {

namespace {

using QzGamelogicModel::Geometry::Float64::finite;

}  // namespace

bool PositionAccumulator::wellFormed(const PositionAccumulator& p) {
    return finite(p.x) && finite(p.y) && finite(p.z);
}

bool operator==(const PositionAccumulator& a, const PositionAccumulator& b) {
    return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
           std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y) &&
           std::bit_cast<uint64_t>(a.z) == std::bit_cast<uint64_t>(b.z);
}

}  // namespace QzGameMachine::Movement
