/*
 * Routes a decision to the procedure that matches the brain's form and wraps the resulting state
 * in a brain of that same form. The reference contexts below are built on one another, from the
 * empty one to the one with a visible enemy, and rest on a shared world without walls. The
 * determinism check runs the same dispatch twice on such a context and compares both brain and
 * input.
 */
#include "machine/bot/Dispatch.hpp"

#include <optional>
#include <type_traits>
#include <variant>

#include "machine/bot/Legacy.hpp"
#include "machine/bot/ModernDecision.hpp"

namespace QzGameMachine {

namespace {

// The reference world: everything in sight, no wall anywhere.
class OpenWorld final : public DecisionQueries {
  public:
    bool canSee(const QzGamelogicModel::Geometry::Float64::Vec3&) const override { return true; }
    std::optional<double> wallDistance(const View&, uint64_t) const override {
        return std::nullopt;
    }
};

// Contexts hold only a pointer to their queries, so this object has static storage: a reference
// context can be returned and copied without the pointer going stale.
const OpenWorld openWorld{};

}  // namespace

BotDecisionResult decideBot(const BotBrain& brain, const PlayerInput& previous,
                            const DecisionContext& context) {
    return std::visit(
        [&](const auto& form) -> BotDecisionResult {
            using Form = std::decay_t<decltype(form)>;
            // The form is tested at compile time, so each instantiation of the lambda contains
            // just its own branch.
            if constexpr (std::is_same_v<Form, LegacyBotStateV1>) {
                const LegacyDecision d = decideLegacyV1(form, previous, context);
                return BotDecisionResult{BotBrain{d.state}, d.input};
            } else if constexpr (std::is_same_v<Form, ModernBotStateV1>) {
                const ModernDecision d = decideModernV1(form, previous, context);
                return BotDecisionResult{BotBrain{d.state}, d.input};
            } else if constexpr (std::is_same_v<Form, BotBrain::Dummy>) {
                return BotDecisionResult{brain, dummyInput(previous, context.now)};
            } else {
                // The last branch accepts the empty brain alone. A new form added to the variant
                // stops the build here until it gets a branch of its own, instead of silently
                // repeating the previous input.
                static_assert(std::is_same_v<Form, BotBrain::None>);
                return BotDecisionResult{brain, previous};
            }
        },
        brain.value);
}

DecisionContext emptyDecisionContext() {
    DecisionContext context;
    context.slot = 2;
    context.resources = Resources{100, 0, 20, 40, 40};
    context.queries = &openWorld;
    context.now = GameTime{17};
    context.inaccuracy = 350.0;
    context.rocketSpeed = 15000.0;
    context.shaftRange = 5000.0;
    context.mode = QzGamelogicModel::RespawnMode::ffa;
    context.team = QzGamelogicModel::RespawnTeam::unassigned;
    return context;
}

ActorCandidate teamCandidate(QzGamelogicModel::RespawnTeam team) {
    return ActorCandidate{ActorId{3, OccupantEpoch{1}}, {1.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, team};
}

DecisionContext visibleEnemyContext() {
    DecisionContext context = emptyDecisionContext();
    ActorCandidate enemy = teamCandidate(QzGamelogicModel::RespawnTeam::unassigned);
    enemy.position = {1000.0, 0.0, 0.0};
    context.actors.push_back(enemy);
    return context;
}

PlayerInput initialBotInput() {
    PlayerInput input;
    input.ready = true;
    return input;
}

bool independentBotDraws() {
    // The static initialiser runs on the first call, and later calls return the stored answer.
    // Both decisions take the same const brain and context, so a difference could only come from
    // state kept outside the arguments.
    static const bool holds = [] {
        const BotBrain brain = BotBrain::initialize(BotProfile::legacyV1, 7);
        const DecisionContext context = emptyDecisionContext();
        const BotDecisionResult first = decideBot(brain, initialBotInput(), context);
        const BotDecisionResult second = decideBot(brain, initialBotInput(), context);
        return first.brain == second.brain && first.input == second.input;
    }();
    return holds;
}

}  // namespace QzGameMachine
