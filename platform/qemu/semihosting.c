// Arm semihosting on the QEMU board (see semihosting.h), and the C
// library's exit and heap hooks for this board.
#include "semihosting.h"

#include <errno.h>
#include <stdint.h>

enum {
  kSysWrite0 = 0x04,
  kSysGetCmdline = 0x15,
  kSysExit = 0x18,
  kSysExitExtended = 0x20,
};
enum {
  kStoppedApplicationExit = 0x20026,
  kStoppedRunTimeErrorUnknown = 0x20023,
};

static intptr_t semihostingCall(intptr_t operation, const void *argument) {
  register intptr_t r0 __asm__("r0") = operation;
  register const void *r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void velkor_qemu_exit(int status) {
  const intptr_t block[2] = {kStoppedApplicationExit, status};
  (void)semihostingCall(kSysExitExtended, block);
  // A debugger without the extended call: only success or failure.
  (void)semihostingCall(kSysExit, (const void *)(intptr_t)(status == 0
                                                                ? kStoppedApplicationExit
                                                                : kStoppedRunTimeErrorUnknown));
  for (;;) {
  }
}

void velkor_qemu_write_debug(const char *text) { (void)semihostingCall(kSysWrite0, text); }

int velkor_qemu_command_line(char *storage, size_t size, char **words, int capacity) {
  if (size < 2U || capacity <= 0) {
    return 0;
  }
  intptr_t block[2] = {(intptr_t)storage, (intptr_t)(size - 1U)};
  if (semihostingCall(kSysGetCmdline, block) != 0) {
    return 0;
  }
  const size_t length = (size_t)block[1] < size ? (size_t)block[1] : size - 1U;
  storage[length] = '\0';
  int count = 0;
  char *cursor = storage;
  while (*cursor != '\0' && count < capacity) {
    while (*cursor == ' ') {
      *cursor++ = '\0';
    }
    if (*cursor == '\0') {
      break;
    }
    words[count++] = cursor;
    while (*cursor != '\0' && *cursor != ' ') {
      ++cursor;
    }
  }
  return count;
}

// The C library's process exit: flushes are done by exit() before this.
void _exit(int status);
void _exit(int status) { velkor_qemu_exit(status); }

// The C library's heap: the board's PSRAM (linker script).
extern char __heap_start[];
extern char __heap_end[];
void *_sbrk(ptrdiff_t increment);

void *_sbrk(ptrdiff_t increment) {
  static char *top = __heap_start;
  if (increment > __heap_end - top || increment < __heap_start - top) {
    errno = ENOMEM;
    return (void *)-1;
  }
  char *previous = top;
  top += increment;
  return previous;
}
