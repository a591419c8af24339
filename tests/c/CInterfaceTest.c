/* The C interface from a C11 program that links only the shared library:
 * the probes, start-up, a machine made from the host's default
 * configuration, two steps and the releases. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "qz_game_machine.h"

/* Counts failed checks for the whole run; main turns it into the exit status. */
static int failures = 0;

/* Reports and carries on, so one run can list several failures. Where later code depends on a
   condition, the caller has to stop by itself, as main does for a null handle. */
static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* The host's default game parameters at epoch 1, free for all. */
static const uint64_t default_config[43] = {
    0x0000000000000001u, 0x00000004A817C800u, 0x0000000000000000u, 0x0000000000000000u,
    0x00000000000000C8u, 0x0000000000000064u, 0x0000000000000032u, 0x0000000000000014u,
    0x0000000000000028u, 0x00000000000000A0u, 0x000000000000004Bu, 0x00000000000001F4u,
    0x0000000000000032u, 0x000000000000000Fu, 0x0000000000000020u, 0x00000000000002EEu,
    0x00000000000927C0u, 0x0000000000000005u, 0x0000000000000002u, 0x0000000000000005u,
    0x000000000000007Du, 0x0000000044BB8000u, 0x0000000040000000u, 0x0000000040400000u,
    0x0000000000000001u, 0x0000000000000E74u, 0x0000000000000546u, 0x0000000000000FA0u,
    0x0000000000004E20u, 0x0000000000000DACu, 0x0000000000000008u, 0x0000000000000000u,
    0x000000000000004Bu, 0x0000000000000000u, 0x0000000000000000u, 0x000000003F2AAAABu,
    0x0000000000000000u, 0x00000000466A6000u, 0x00000000459C4000u, 0x0000000000000007u,
    0x00000000000493E0u, 0x4097700000000000u, 0x00000000000003E8u,
};

/* sizeof counts the terminating zero, hence the - 1. The null and length tests must come first,
   because they guard the memcmp and the read of the last byte. */
static int response_is_whole(const qz_game_machine_response_buffer* out) {
    static const char header[] = "qz-authority-runtime-step-v19\n";
    return out->data != NULL && out->length > sizeof header - 1 &&
           memcmp(out->data, header, sizeof header - 1) == 0 && out->data[out->length - 1] == '\n';
}

/* Searches by length and does not rely on a terminating zero in the response. A text longer than
   the response never enters the loop and gives 0. */
static int response_contains(const qz_game_machine_response_buffer* out, const char* text) {
    const size_t n = strlen(text);
    for (uint64_t at = 0; at + n <= out->length; ++at) {
        if (memcmp(out->data + at, text, n) == 0) {
            return 1;
        }
    }
    return 0;
}

int main(void) {
    /* As floats the arguments are 1 + 2^-23, 1 - 2^-23 and -1. In a * b + c the product rounds to
       1 and the sum is +0, whereas a fused multiply-add would keep -2^-46. */
    check(qz_game_machine_fp_contract_probe(0x3F800001u, 0x3F7FFFFEu, 0xBF800000u) == 0u,
          "the contract probe answers +0");
    check(qz_game_machine_fp_runtime_environment_issues() == 0u, "a clean environment");
    check(qz_game_machine_initialize() == QZ_GAME_MACHINE_OK, "first initialisation");
    check(qz_game_machine_initialize() == QZ_GAME_MACHINE_OK, "second initialisation");
    check(qz_game_machine_initialize_thread() == QZ_GAME_MACHINE_OK, "thread initialisation");

    uint8_t config[sizeof default_config];
    for (size_t word = 0; word < 43; ++word) {
        for (size_t byte = 0; byte < 8; ++byte) {
            /* Writes each word lowest byte first by shifting, so the bytes do not depend on the
               byte order of the platform. */
            config[8 * word + byte] = (uint8_t)(default_config[word] >> (8 * byte));
        }
    }
    /* A non-null marker that is only compared, never used as a machine. It tells a handle left
       alone (bad argument) from one set to NULL (rejected configuration). */
    qz_game_machine_cell* sentinel = (qz_game_machine_cell*)config;
    qz_game_machine_cell* handle = sentinel;
    check(
        qz_game_machine_new(NULL, 0, &handle) == QZ_GAME_MACHINE_BAD_ARGUMENT && handle == sentinel,
        "a null configuration is a bad argument and leaves the handle variable");
    check(qz_game_machine_new(config, 8, &handle) == QZ_GAME_MACHINE_CONFIG_REJECTED &&
              handle == NULL,
          "a short configuration is refused");
    check(
        qz_game_machine_new(config, sizeof config, &handle) == QZ_GAME_MACHINE_OK && handle != NULL,
        "a machine from the default configuration");
    /* Every call below needs a machine, so the run ends here. */
    if (handle == NULL) {
        return 1;
    }

    qz_game_machine_response_buffer out = {NULL, 0};
    check(qz_game_machine_step(handle, 255, 0, 0, 0, 0, 0, 0, 0, 7, NULL) ==
              QZ_GAME_MACHINE_BAD_ARGUMENT,
          "a step without a buffer");
    /* The call itself succeeds; the refusal of tag 255 is found in the response text. */
    check(qz_game_machine_step(handle, 255, 0, 0, 0, 0, 0, 0, 0, 7, &out) == QZ_GAME_MACHINE_OK,
          "an unknown tag is answered in the response");
    check(response_is_whole(&out), "the response has its header and last line feed");
    /* The line feeds on both sides force a match of the whole line, so "ordinal 70" would not
       pass. */
    check(response_contains(&out, "\nordinal 7\n"), "the ordinal is printed");
    check(response_contains(&out, "\noutcome invalid-command 255\n"), "the tag is refused");
    check(response_contains(&out, "\nrevision 1:0\n"), "nothing committed");
    qz_game_machine_buffer_free(&out);
    check(out.data == NULL && out.length == 0, "the buffer is reset");
    /* The first release cleared both fields, so this one finds no block. A null buffer pointer is
       accepted as well. */
    qz_game_machine_buffer_free(&out);
    qz_game_machine_buffer_free(NULL);
    out.length = 5;
    qz_game_machine_buffer_free(&out);
    check(out.data == NULL && out.length == 0, "a buffer without a block is reset too");

    /* Unlike a null configuration, a null record of length 0 is not a bad argument: the call
       returns OK and fills the response. */
    check(qz_game_machine_run_frame(handle, NULL, 0, 8, &out) == QZ_GAME_MACHINE_OK &&
              response_is_whole(&out),
          "the empty frame record is refused in the response");
    qz_game_machine_buffer_free(&out);

    qz_game_machine_free(handle);
    qz_game_machine_free(NULL);
    if (failures == 0) {
        puts("C interface: all checks passed");
    }
    /* Returns 1 rather than the count, since a platform that keeps only the low eight bits would
       report 256 failures as success. */
    return failures == 0 ? 0 : 1;
}
