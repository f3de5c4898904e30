// Arm semihosting on the QEMU board: the debugger-side services that the
// image uses (the host's files come through the C library's rdimon layer).
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Exit status of an image stopped by a processor fault.
#define VELKOR_QEMU_EXIT_FAULT 70

// Ends the run; QEMU exits with status (SYS_EXIT_EXTENDED).
__attribute__((noreturn)) void velkor_qemu_exit(int status);

// Writes a NUL-terminated text to the debug console (QEMU's stderr side).
void velkor_qemu_write_debug(const char *text);

// Splits the command line that QEMU hands over (-semihosting-config
// arg=...) into at most capacity words, stored in storage (size bytes).
// Returns the number of words, 0 when there is none.
int velkor_qemu_command_line(char *storage, size_t size, char **words, int capacity);

#ifdef __cplusplus
}
#endif
