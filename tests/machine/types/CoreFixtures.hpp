// Moved to tests/support/; kept so that tests still including this path build.
#pragma once

#include "tests/support/CoreFixtures.hpp"
