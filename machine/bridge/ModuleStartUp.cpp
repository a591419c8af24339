/*
 * Start-up here is a value-initialised result, which holds no error.
 */
#include "machine/bridge/ModuleStartUp.hpp"

namespace QzGameMachine::Bridge {

StartUpResult initializeTypes() {
    return {};
}

}  // namespace QzGameMachine::Bridge
