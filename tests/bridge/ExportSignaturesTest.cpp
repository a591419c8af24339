// The exports the host calls, held against the signatures the host relies on:
// a drift in the C header fails this file's build. Exports that the header
// does not declare yet are listed by the test and skipped.
#include <gtest/gtest.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#if __has_include("machine/bridge/include/qz_game_machine.h")
#include "machine/bridge/include/qz_game_machine.h"
#define QZ_EXPORT_HEADER_PRESENT 1
#endif

namespace export_signatures_test {

#ifdef QZ_EXPORT_HEADER_PRESENT

template <typename A>
A parameterOf(void (*)(A));
template <typename A>
A parameterOf(void (*)(A) noexcept);

// The two opaque types, taken from the two release functions.
using Handle = decltype(parameterOf(&qz_game_machine_free));
using Buffer = decltype(parameterOf(&qz_game_machine_buffer_free));
static_assert(std::is_pointer_v<Handle> && std::is_class_v<std::remove_pointer_t<Handle>>);
static_assert(std::is_pointer_v<Buffer> && std::is_class_v<std::remove_pointer_t<Buffer>>);
using BufferRecord = std::remove_pointer_t<Buffer>;
static_assert(std::is_same_v<decltype(BufferRecord::data), uint8_t*>);
static_assert(std::is_same_v<decltype(BufferRecord::length), uint64_t>);
static_assert(offsetof(BufferRecord, data) == 0 && sizeof(BufferRecord) == 16);

static_assert(std::is_convertible_v<decltype(&qz_game_machine_fp_runtime_environment_issues),
                                    uint32_t (*)()>);
static_assert(std::is_convertible_v<decltype(&qz_game_machine_initialize), uint32_t (*)()>);
static_assert(std::is_convertible_v<decltype(&qz_game_machine_initialize_thread), uint32_t (*)()>);

// Exports with arguments are called, in unevaluated context, with argument
// types that convert to exactly what the host passes and to nothing else.
// An undeclared export falls through to the variadic stand-ins below, which
// argument-dependent lookup finds through the argument types. Every argument
// type names the parameter `D` so that lookup waits for instantiation.
namespace probe {

struct Missing {};

// Converts to any parameter type: whether an export of that arity exists.
template <typename D>
struct Any {
    template <typename T>
    operator T() const;
};

template <typename X, typename D>
struct Exactly {
    template <typename U>
        requires std::same_as<U, X>
    operator U() const;
};

// A handle, also where the export takes it as pointer to const.
template <typename D>
struct HandleArg {
    template <typename U>
        requires(
            std::is_pointer_v<U> &&
            std::same_as<std::remove_cv_t<std::remove_pointer_t<U>>, std::remove_pointer_t<Handle>>)
    operator U() const;
};

// Record bytes, which the host holds as const.
template <typename D>
struct BytesArg {
    template <typename U>
        requires(std::is_pointer_v<U> && std::is_convertible_v<const uint8_t*, U>)
    operator U() const;
};

Missing qz_game_machine_fp_contract_probe(...);
Missing qz_game_machine_new(...);
Missing qz_game_machine_step(...);
Missing qz_game_machine_run_frame(...);
Missing qz_game_machine_install_world(...);
Missing qz_game_machine_migrate_roster(...);
Missing qz_game_machine_snapshot_projection(...);
Missing qz_game_machine_map_policy_resolve(...);
Missing qz_game_machine_map_startup_resolve(...);
Missing qz_game_machine_preset_rules(...);

}  // namespace probe

struct ExportCheck {
    const char* name;
    bool declared;  // some function of that name and arity
    bool matches;   // callable with the host's arguments, returning a status
};

template <typename Result>
constexpr ExportCheck checkOf(const char* name, bool declared) {
    return ExportCheck{name, declared, std::is_same_v<Result, uint32_t>};
}

template <typename D>
struct Calls {
    using A = probe::Any<D>;
    using U8 = probe::Exactly<uint8_t, D>;
    using U32 = probe::Exactly<uint32_t, D>;
    using U64 = probe::Exactly<uint64_t, D>;
    using H = probe::HandleArg<D>;
    using Bytes = probe::BytesArg<D>;
    using Out = probe::Exactly<Buffer, D>;
    using HandleOut = probe::Exactly<Handle*, D>;

#define QZ_EXPORT_CHECK(name, exact, any) \
    checkOf<decltype(name exact)>(#name, !std::is_same_v<decltype(name any), probe::Missing>)

    static constexpr std::array<ExportCheck, 10> all{{
        QZ_EXPORT_CHECK(qz_game_machine_fp_contract_probe, (U32{}, U32{}, U32{}), (A{}, A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_new, (Bytes{}, U64{}, HandleOut{}), (A{}, A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_step,
                        (H{}, U8{}, U64{}, U64{}, U64{}, U64{}, U64{}, U64{}, U64{}, U64{}, Out{}),
                        (A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_run_frame, (H{}, Bytes{}, U64{}, U64{}, Out{}),
                        (A{}, A{}, A{}, A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_install_world, (H{}, Bytes{}, U64{}, U64{}, Out{}),
                        (A{}, A{}, A{}, A{}, A{})),
        // Target first, then source.
        QZ_EXPORT_CHECK(qz_game_machine_migrate_roster, (H{}, H{}, U64{}, Out{}),
                        (A{}, A{}, A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_snapshot_projection, (H{}, Out{}), (A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_map_policy_resolve,
                        (U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{},
                         U32{}, U32{}, Out{}),
                        (A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{})),
        QZ_EXPORT_CHECK(qz_game_machine_map_startup_resolve,
                        (U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, U32{}, Out{}),
                        (A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{}, A{})),
        // The mode, then the preset, both as 32 bits.
        QZ_EXPORT_CHECK(qz_game_machine_preset_rules, (U32{}, U32{}, Out{}), (A{}, A{}, A{})),
    }};
#undef QZ_EXPORT_CHECK
};

using Checks = Calls<void>;

// A declared export that does not take the host's arguments fails the build.
template <size_t I>
constexpr bool holds = !Checks::all[I].declared || Checks::all[I].matches;
static_assert(holds<0>, "qz_game_machine_fp_contract_probe");
static_assert(holds<1>, "qz_game_machine_new");
static_assert(holds<2>, "qz_game_machine_step");
static_assert(holds<3>, "qz_game_machine_run_frame");
static_assert(holds<4>, "qz_game_machine_install_world");
static_assert(holds<5>, "qz_game_machine_migrate_roster");
static_assert(holds<6>, "qz_game_machine_snapshot_projection");
static_assert(holds<7>, "qz_game_machine_map_policy_resolve");
static_assert(holds<8>, "qz_game_machine_map_startup_resolve");
static_assert(holds<9>, "qz_game_machine_preset_rules");

#endif

TEST(ExportSignatures, TheHostsCallsMatchTheHeader) {
#ifndef QZ_EXPORT_HEADER_PRESENT
    GTEST_SKIP() << "the exports' header is not built yet";
#else
    std::string missing;
    for (const ExportCheck& c : Checks::all) {
        SCOPED_TRACE(c.name);
        if (!c.declared) {
            missing += std::string(" ") + c.name;
            continue;
        }
        EXPECT_TRUE(c.matches) << c.name << " does not take the host's arguments";
    }
    if (!missing.empty()) {
        GTEST_SKIP() << "not declared yet:" << missing;
    }
#endif
}

}  // namespace export_signatures_test
