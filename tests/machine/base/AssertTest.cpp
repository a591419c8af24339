/*
 * Checks that a failed assertion ends the process with one line naming file, line and condition,
 * and that real preconditions in other code stop it the same way. Each death test matches the
 * standard error text of the dying child process against a pattern.
 */
#include "machine/base/Assert.hpp"

#include <gtest/gtest.h>

#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Rewind.hpp"

namespace QzGameMachine {
namespace AssertTest {
namespace {

// Death tests fork; the threadsafe style re-runs the binary, which also suits
// the sanitizer build.
class AssertDeathTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int three() {
    return 3;
}

TEST_F(AssertDeathTest, FailureWritesFileLineAndConditionOnOneLine) {
    // Must stay directly above the assertion, because the expected line number is this one plus
    // one.
    const int line = __LINE__ + 1;
    EXPECT_DEATH(QZ_ASSERT(three() == 4),
                 "^qz-machine assertion failed: [^\n]*tests/machine/base/AssertTest\\.cpp:" +
                     std::to_string(line) + ": three\\(\\) == 4\n$");
    EXPECT_DEATH(QZ_UNREACHABLE(),
                 "^qz-machine assertion failed: [^\n]*AssertTest\\.cpp:[0-9]+: "
                 "unreachable\n$");
}

TEST_F(AssertDeathTest, HoldingConditionsPassAndAreEvaluatedOnce) {
    int calls = 0;
    // The side effect is deliberate: a macro that evaluated its condition twice would leave calls
    // at 2.
    QZ_ASSERT(++calls == 1);
    EXPECT_EQ(calls, 1);
}

TEST_F(AssertDeathTest, StatedPreconditionsStopTheMachine) {
    const RewindHistory empty;
    EXPECT_DEATH(static_cast<void>(empty.newest()), "Rewind\\.hpp:[0-9]+: !empty\\(\\)");
    EXPECT_DEATH(static_cast<void>(empty.frameAt(0)), "Rewind\\.cpp:[0-9]+: index < count_");

    using namespace QzGamelogicModel::Geometry::Float64;
    // A world whose surfaces were replaced after its grid was built.
    Geometry world = geometryOfSurfaces(
        {*tryMakeSurfaceWithNormal(true, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {0, 0, 1})});
    // The grid still counts one surface while the list now has none, and traceRay must notice the
    // mismatch before it uses the grid's indices.
    world.surfaces.clear();
    EXPECT_DEATH(static_cast<void>(traceRay(world, {0.5, 0.2, 1}, {0, 0, -2}, 1)),
                 "GeometryFloat\\.cpp:[0-9]+: geometry\\.grid\\.candidates\\.surfaceCount\\(\\)");
}

}  // namespace
}  // namespace AssertTest
}  // namespace QzGameMachine
