/*
 * Pins the wording and the equality of the bridge's error values, and the debug text of an actor
 * id. Errors are built from alternatives of one variant, turned into text by display and compared
 * with the exact string expected. A second test shows that a payload takes part in equality, not
 * just the alternative. The functions under test are found through their argument types, as the
 * calls are unqualified.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/actor_id.hpp"
#include "bridge/error.hpp"

namespace error_test {

using qz_game_machine::Error;

TEST(BridgeError, DisplayTexts) {
    const std::vector<std::pair<Error, std::string>> cases{
        {Error::ConfigRejected{"Config { epoch: 1 }"},
         "Vorn rejected game-machine config Config { epoch: 1 }"},
        {Error::RuntimeInitialization{}, "Vorn runtime initialization failed"},
        {Error::CommandTagRejected{}, "the native shim rejected a command tag"},
        {Error::FfiArgumentRejected{}, "the native shim rejected an FFI argument"},
        {Error::AllocationFailed{}, "the native shim could not allocate a response"},
        {Error::ResponseLimit{}, "Vorn's response exceeded the native bridge limit"},
        {Error::Poisoned{},
         "the Vorn game machine is poisoned after a post-commit response failure"},
        {Error::UnknownStatus{8}, "unknown native status 8"},
        {Error::UnknownStatus{4294967295u}, "unknown native status 4294967295"},
        {Error::NonUtf8Response{}, "Vorn returned a non-UTF-8 response"},
        {Error::invalid("truncated line `x`"),
         "Vorn returned an invalid versioned response: truncated line `x`"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(display(error), text);
    }
    // Ties the table to the variant: ten alternatives against eleven rows, since UnknownStatus
    // appears twice. A new alternative breaks this count until it is raised, which is the moment
    // to add its row.
    EXPECT_EQ(std::variant_size_v<Error::Value>, 10u);
}

TEST(BridgeError, InvalidCarriesItsMessage) {
    const Error error = Error::invalid("nonzero length accompanied a null buffer");
    EXPECT_EQ(error, Error(Error::Invalid{"nonzero length accompanied a null buffer"}));
    EXPECT_NE(error, Error(Error::Invalid{"other"}));
    EXPECT_NE(error, Error(Error::NonUtf8Response{}));
}

TEST(ActorIdDebugForm, NamesBothFields) {
    using qz_game_machine::ActorId;
    EXPECT_EQ(debug_form(ActorId{3, 7}), "ActorId { slot: 3, occupant_epoch: 7 }");
    // The widest epoch must print as unsigned decimal, not as -1.
    EXPECT_EQ(debug_form(ActorId{255, UINT64_MAX}),
              "ActorId { slot: 255, occupant_epoch: 18446744073709551615 }");
}

}  // namespace error_test
