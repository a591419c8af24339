/*
 * Turns an Error into text made of its constructor name and its arguments. repr picks the name by
 * the error's tag and visits the value; the matching ArgumentsOf overload turns each field into a
 * string through arg, and Text::constructor joins the name and strings under the caller's
 * precedence. A new constructor with fields needs an overload here, while one without fields needs
 * only its entry in the constructor list.
 */
#include "machine/types/Error.hpp"

#include <array>
#include <string_view>

#include "machine/base/Text.hpp"

namespace QzGameMachine {

namespace {

using E = Error;

// Indexed by tag.
#define QZ_ERROR_NAME(name) "QzGameMachine.Error." #name,
// Each list entry expands to one string and a comma, so the list order must match the numbers
// tag() returns. More names than constructorCount fail to compile, but fewer would leave empty
// names at the end.
constexpr std::array<std::string_view, Error::constructorCount> constructorNames = {
    QZ_ERROR_CONSTRUCTORS(QZ_ERROR_NAME)};
#undef QZ_ERROR_NAME

// Argument texts, always at argument precedence: fixed-width and natural
// numbers bare, integers as "(-5)" when negative, records never wrapped,
// enumeration constructors in parentheses.
std::string arg(uint64_t n) {
    // A natural number has no sign to set apart, so no precedence is passed.
    return Text::nat(n);
}
std::string arg(int64_t n) {
    return Text::integer(n, Text::argPrec);
}
// Narrower integers are widened by the caller, so they never reach this one.
template <typename T>
std::string arg(const T& value) {
    // This template is an exact match for a type without its own overload and so beats an integer
    // conversion: a uint32_t passed unwidened would land here instead of in the uint64_t version.
    return repr(value, Text::argPrec);
}

// One overload per constructor with arguments; those without arguments
// share the generic one.
struct ArgumentsOf {
    // A view into constructorNames, which lives as long as the program, so holding it without a
    // copy is sound.
    std::string_view name;
    // Precedence of the place where the whole error is shown. It affects the outer constructor
    // only; the arguments are formatted at argument precedence whatever its value.
    unsigned prec;

    template <typename Nullary>
    std::string operator()(const Nullary&) const {
        // An overload written for one alternative wins over this template, as a non-template is
        // preferred on an equal match. An alternative with fields but no overload ends up here and
        // stops the build, instead of printing without its arguments.
        static_assert(std::is_empty_v<Nullary>, "an alternative with arguments needs its overload");
        return Text::constructor(name, {}, prec);
    }
    // Only values reach the text, without field names, so the order of the list is what tells a
    // reader which is which. A staleRevision with requested 4 and machine 7 passes 4 first, then
    // 7.
    std::string of(std::initializer_list<std::string> args) const {
        return Text::constructor(name, args, prec);
    }

    std::string operator()(const E::unsupportedRequestVersion& e) const {
        // The braces accept only a lossless widening, so if the field became a signed type this
        // line would stop compiling rather than print a converted value.
        return of({arg(uint64_t{e.version})});
    }
    std::string operator()(const E::staleMachineEpoch& e) const {
        return of({arg(e.requested), arg(e.machine)});
    }
    std::string operator()(const E::staleRevision& e) const {
        return of({arg(e.requested), arg(e.machine)});
    }
    std::string operator()(const E::unsupportedMapVersion& e) const {
        return of({arg(uint64_t{e.version})});
    }
    std::string operator()(const E::ctfObjectiveUnsupported& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::teamChangeUnsupported& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::modeChangeUnsupported& e) const {
        return of({arg(e.requested)});
    }
    std::string operator()(const E::ruleChangeUnsupported& e) const {
        return of({arg(e.key), arg(e.value)});
    }
    std::string operator()(const E::reservationUnavailable& e) const { return of({arg(e.token)}); }
    std::string operator()(const E::wrongActorKind& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::deathDeadlineOverflow& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::triggerCooldownOverflow& e) const {
        return of({arg(uint64_t{e.triggerIndex})});
    }
    std::string operator()(const E::poseRevisionExhausted& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::actorUnavailable& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::playerNotAlive& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::playerNotDead& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::respawnNotDue& e) const {
        // The current time comes first and the time being waited for second, the same order as in
        // triggerNotDue.
        return of({arg(e.now), arg(e.deadline)});
    }
    std::string operator()(const E::triggerNotDue& e) const {
        return of({arg(e.now), arg(e.readyAt)});
    }
    std::string operator()(const E::teamAssignmentRequired& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::ineligibleSpawn& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::forcedViewRevisionExhausted& e) const {
        return of({arg(e.actor)});
    }
    std::string operator()(const E::noPendingForcedView& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::forcedViewAckMismatch& e) const {
        return of({arg(e.pending), arg(e.acknowledged)});
    }
    std::string operator()(const E::noClientForcedView& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::clientForcedViewMismatch& e) const {
        return of({arg(e.held), arg(e.given)});
    }
    std::string operator()(const E::clientForcedViewUnpublished& e) const {
        return of({arg(e.given)});
    }
    std::string operator()(const E::clientForcedViewNotAcknowledged& e) const {
        // The revision given comes before its two times, publication ahead of acknowledgement.
        return of({arg(e.given), arg(e.publishedAt), arg(e.acknowledgedAt)});
    }
    std::string operator()(const E::selfTelefrag& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::combatantNotAlive& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::unsupportedTelefragResources& e) const {
        return of({arg(e.actor)});
    }
    std::string operator()(const E::unsupportedArmorAbsorb& e) const {
        // The bits are printed as a plain natural number and are not converted to a floating-point
        // value.
        return of({arg(uint64_t{e.bits})});
    }
    std::string operator()(const E::combatScoreOverflow& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::geometryMaskUnresolvable& e) const {
        return of({arg(uint64_t{e.mask})});
    }
    std::string operator()(const E::candidateBaseVersionMismatch& e) const {
        return of({arg(e.candidate), arg(e.state)});
    }
    std::string operator()(const E::railCoolingDown& e) const {
        return of({arg(e.actor), arg(e.readyAt)});
    }
    std::string operator()(const E::railReloadOverflow& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::alreadySpectating& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::notSpectating& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::pickupIneligible& e) const { return of({arg(e.actor)}); }
    std::string operator()(const E::readyIneligible& e) const { return of({arg(e.actor)}); }
};

}  // namespace

std::string repr(const Error& error, unsigned prec) {
    // The tag selects the name and the variant selects the overload, so the two must agree or a
    // name would appear with another constructor's arguments. The array index is not
    // range-checked, which makes a tag below constructorCount a precondition.
    return std::visit(ArgumentsOf{constructorNames[error.tag()], prec}, error.value);
}

}  // namespace QzGameMachine
