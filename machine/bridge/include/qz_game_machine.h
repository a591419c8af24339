/*
 * qz_game_machine.h: the game machine's C interface, the only header the
 * host includes.
 *
 * Every export that returns a status answers one of the QZ_GAME_MACHINE_*
 * codes below. A refusal by the machine itself is never a status: it is a
 * line of the response text. Text comes back in a response buffer filled by
 * the export and released with qz_game_machine_buffer_free; it is UTF-8,
 * ends in a line feed and has no terminating zero byte.
 *
 * Calling order: the two floating-point probes at any time;
 * qz_game_machine_initialize once, then qz_game_machine_initialize_thread on
 * every thread that calls anything else; qz_game_machine_new, then any
 * sequence of the other calls; qz_game_machine_buffer_free for every filled
 * buffer and qz_game_machine_free for every handle. A handle must not be
 * used by two threads at once.
 */
#ifndef QZ_GAME_MACHINE_H
#define QZ_GAME_MACHINE_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define QZ_GAME_MACHINE_API __attribute__((visibility("default")))
#else
#define QZ_GAME_MACHINE_API
#endif

#ifdef __cplusplus
#define QZ_GAME_MACHINE_NOEXCEPT noexcept
extern "C" {
#else
#define QZ_GAME_MACHINE_NOEXCEPT
#endif

#define QZ_GAME_MACHINE_OK 0u
/* qz_game_machine_new only: the configuration record was refused. */
#define QZ_GAME_MACHINE_CONFIG_REJECTED 1u
#define QZ_GAME_MACHINE_RUNTIME_INITIALIZATION_FAILED 3u
/* A required pointer is null, or a data pointer is null with a length. */
#define QZ_GAME_MACHINE_BAD_ARGUMENT 4u
#define QZ_GAME_MACHINE_ALLOCATION_FAILED 5u
/* The reply would be longer than QZ_GAME_MACHINE_MAX_RESPONSE_BYTES. */
#define QZ_GAME_MACHINE_RESPONSE_TOO_LONG 6u
/* The reply is too short, lacks its header line or its final line feed. */
#define QZ_GAME_MACHINE_RESPONSE_MALFORMED 7u

#define QZ_GAME_MACHINE_MAX_RESPONSE_BYTES 65536u

/* Bits of qz_game_machine_fp_runtime_environment_issues. */
#define QZ_GAME_MACHINE_FP_ROUNDING_NOT_NEAREST 1u
#define QZ_GAME_MACHINE_FP_FLUSH_TO_ZERO 2u
#define QZ_GAME_MACHINE_FP_DENORMALS_ARE_ZERO 4u
#define QZ_GAME_MACHINE_FP_ROUNDING_QUERY_FAILED 8u

/* A machine handle; opaque, valid from its qz_game_machine_new to its
 * qz_game_machine_free. */
typedef struct qz_game_machine_cell qz_game_machine_cell;

/* Owned by the caller, filled by an export on status 0. */
typedef struct qz_game_machine_response_buffer {
    uint8_t* data;
    uint64_t length;
} qz_game_machine_response_buffer;

/* The bits of a * b + c, multiplied and added as two rounded single-precision
 * operations: 0x3F800001, 0x3F7FFFFE, 0xBF800000 give 0x00000000 unless the
 * arithmetic was built with multiply-add contraction. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_fp_contract_probe(uint32_t a, uint32_t b,
                                                               uint32_t c) QZ_GAME_MACHINE_NOEXCEPT;

/* 0 when the calling thread's floating-point environment is the one the
 * machine needs, else the QZ_GAME_MACHINE_FP_* bits of what is wrong. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_fp_runtime_environment_issues(void)
    QZ_GAME_MACHINE_NOEXCEPT;

/* Once per process (later calls answer the first one's result): 0 or 3. Every
 * export below initialises on its own; calling it first only makes a failure
 * visible early. It also initialises the calling thread. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_initialize(void) QZ_GAME_MACHINE_NOEXCEPT;

/* On every thread before its first call: 0, or 3 while the process is not
 * initialised. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_initialize_thread(void) QZ_GAME_MACHINE_NOEXCEPT;

/* A machine from a configuration record: 0 (handle set), 1, 3 or 5 (handle
 * null), or 4 (handle untouched; config may not be null even for length 0). */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_new(
    const uint8_t* config, uint64_t length, qz_game_machine_cell** handle) QZ_GAME_MACHINE_NOEXCEPT;

/* One command record (tag and words 1 to 7). The ordinal is printed in the
 * response and kept nowhere. On 5, 6 and 7 the handle keeps its machine. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_step(
    qz_game_machine_cell* handle, uint8_t tag, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4,
    uint64_t w5, uint64_t w6, uint64_t w7, uint64_t ordinal,
    qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* One frame record; a null record of length 0 is the empty record, which the
 * response refuses. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_run_frame(
    qz_game_machine_cell* handle, const uint8_t* frame, uint64_t length, uint64_t ordinal,
    qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* A world record installed into the handle's machine, once: an undecodable
 * record (a null record of length 0 included) answers "invalid-command 254",
 * a refused or second installation a rejection. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_install_world(
    qz_game_machine_cell* handle, const uint8_t* world, uint64_t length, uint64_t ordinal,
    qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* A map change: the source's roster moved into the target, whose world is
 * installed and whose slots are all free. The response is the target's; the
 * source handle is never changed (free it afterwards). Source and target may
 * be the same handle. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_migrate_roster(
    qz_game_machine_cell* target, const qz_game_machine_cell* source, uint64_t ordinal,
    qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* The world as the host sees it: the snapshot projection of the handle's
 * machine. Never changes the handle; 0, 3, 4, 5, 6 or 7. */
QZ_GAME_MACHINE_API uint32_t
qz_game_machine_snapshot_projection(const qz_game_machine_cell* handle,
                                    qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* The policy replies need no handle. Every argument is 32 bits; those the
 * machine reads as 8-bit values (flags, kinds, modes, presets) keep their
 * low eight bits. Modes are 0 ffa, 1 duel, 2 tdm, 3 ctf, 4 midair rocket,
 * 5 clan arena, 6 dmm4, 7 sacrifice; presets 0, 1, 2. An argument outside
 * its values answers the line "invalid" under the reply's header. */

/* May the server change to this map: "map-policy-plan v4", then "commit",
 * the mode, the adjustment (0 as requested, 1 specialized, 2 fallback) and
 * "preserve" or "apply" with the preset and thirteen rule values, or a
 * "refuse" line. Authored kind: 0 none, 1 authored, 2 specialized; a
 * requested preset of 255 asks for none. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_map_policy_resolve(
    uint32_t neutral_spawns, uint32_t first_team_spawns, uint32_t second_team_spawns, uint32_t ctf,
    uint32_t sacrifice, uint32_t authored_kind, uint32_t authored_mode, uint32_t authored_preset,
    uint32_t mode, uint32_t requested_preset, uint32_t ctf_incapable_clients,
    uint32_t sacrifice_incapable_clients,
    qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* The mode and preset a freshly loaded map starts with: "map-startup-plan
 * v1", then "preserve", "seed" with mode and preset, or a "refuse" line. A
 * requested mode of 255 asks for none. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_map_startup_resolve(
    uint32_t neutral_spawns, uint32_t first_team_spawns, uint32_t second_team_spawns, uint32_t ctf,
    uint32_t sacrifice, uint32_t authored_kind, uint32_t authored_mode, uint32_t authored_preset,
    uint32_t requested_mode, qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* The rule values a preset gives in a mode, mode first: "preset-rules v3",
 * then "rules", 1 or 0 as the preset suits the mode, and thirteen values. */
QZ_GAME_MACHINE_API uint32_t qz_game_machine_preset_rules(
    uint32_t mode, uint32_t preset, qz_game_machine_response_buffer* out) QZ_GAME_MACHINE_NOEXCEPT;

/* Releases the block a buffer holds, if any, and resets the buffer to null
 * and 0 whatever it held ({NULL, 5} too), so a second call is harmless; a
 * null pointer does nothing. */
QZ_GAME_MACHINE_API void qz_game_machine_buffer_free(qz_game_machine_response_buffer* out)
    QZ_GAME_MACHINE_NOEXCEPT;

/* Releases a handle; null does nothing. */
QZ_GAME_MACHINE_API void qz_game_machine_free(qz_game_machine_cell* handle)
    QZ_GAME_MACHINE_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
