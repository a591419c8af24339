// What the bodies touched in one frame, resolved as one command and one
// revision: the touched runtime triggers in list order, then the sacrifice
// soul and obelisks, the capture-the-flag flags and bases, the world items,
// and last either the match end decided meanwhile or, in clan arena, the end
// of a round by elimination.
//
// While the resolution runs the core's contact-resolution flag is open: a
// match end inside it ends the match at once but is only announced when the
// resolution finishes, once. A committed state never has the flag open nor a
// match end pending.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Error.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// An actor found touching a runtime trigger this frame.
struct RuntimeTriggerTouch {
    ActorId actor;
    uint16_t trigger = 0;

    friend constexpr bool operator==(const RuntimeTriggerTouch&,
                                     const RuntimeTriggerTouch&) = default;
};

// resolve-frame-contacts: contactResolutionAlreadyOpen when the committed
// core has the flag open; otherwise the whole frame commits as the next
// revision of state, or nothing does. A touch that an earlier touch of the
// list made void (the trigger cooled down, the actor killed) is passed over;
// any other refusal of a touch refuses the whole command.
std::expected<Commit, Error> applyResolveFrameContactsWithRuntimeTriggers(
    const VersionedState& state, std::span<const RuntimeTriggerTouch> touches);

// The touches applied to an opened state, each on the state the previous one
// committed, then the rest of the frame; committed against opened with the
// trigger effects first.
std::expected<Commit, Error> applyFinishContactResolutionWithRuntimeTriggers(
    const VersionedState& opened, std::span<const RuntimeTriggerTouch> touches);

// Sacrifice, capture the flag, items, then the pending match end or the
// arena elimination test; contactResolutionNotOpen unless the flag is open.
// Closes the flag.
std::expected<Commit, Error> applyFinishContactResolution(const VersionedState& state);

namespace Step::Internal {

// The frame's flag events on core, where it lies, announced and sounded in
// event order, with the effects returned. A capture that brings a team to
// the capture limit ends the match and leaves it pending with the capturer;
// a team already past a lowered limit ends nothing without a capture in this
// frame. Nothing outside capture the flag or after the match. A refusal may
// leave the core spent, for the caller to drop.
std::expected<std::vector<TransientEffect>, Error> finishCtfContactsInPlace(
    const VersionedState& state, Core& core);

}  // namespace Step::Internal

}  // namespace QzGameMachine
