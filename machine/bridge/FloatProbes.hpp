// The two checks the host runs before anything else: whether the machine
// was built without multiply-add contraction, and whether the calling
// thread's floating-point environment rounds and keeps denormals as the
// machine's arithmetic needs.
#pragma once

#include <cstdint>

namespace QzGameMachine::Bridge::Native {

// The bits of a * b + c, as two separately rounded operations.
uint32_t fpContractProbe(uint32_t a, uint32_t b, uint32_t c);

inline constexpr uint32_t fpIssueRoundingNotNearest = 1;
inline constexpr uint32_t fpIssueFlushToZero = 2;
inline constexpr uint32_t fpIssueDenormalsAreZero = 4;
inline constexpr uint32_t fpIssueRoundingQueryFailed = 8;

// 0, or the fpIssue bits of what the environment does wrong. The rounding
// bit covers both the platform's rounding-mode query and the rounding the
// machine's own single-precision arithmetic measures.
uint32_t fpRuntimeEnvironmentIssues();

// The platform's rounding-mode query (std::fegetround); a test replaces it
// to make it fail. Answers the query it replaced.
using RoundingQuery = int (*)();
RoundingQuery replaceRoundingQueryForTest(RoundingQuery query);

}  // namespace QzGameMachine::Bridge::Native
