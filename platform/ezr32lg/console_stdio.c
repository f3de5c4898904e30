// Formatted output to the serial console, without the C library's stdio.
//
// newlib-nano's stdio takes its stream buffers and its per-thread state
// from the heap on first use, and the image of the node carries no heap
// code at all. These are the C library's printf, vprintf, puts and putchar
// (the calls that the compiler emits for the firmware's printf), formatting
// straight into the console retarget one character at a time: unbuffered
// and synchronous, as the console is set up to be.
//
// Conversions: d i u o x X c s p %, flags - + space # 0, field width and
// precision (digits or *), length modifiers hh h l ll j z t. No floating
// point and no %n; any other directive is sent as it stands.
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "console_format.h"
#include "retargetserial.h"

static void sendToConsole(void *context, char c) {
  (void)context;
  (void)RETARGET_WriteChar(c);
}

int vprintf(const char *restrict format, va_list arguments) {
  return velkor_format(sendToConsole, NULL, format, arguments);
}

int printf(const char *restrict format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = velkor_format(sendToConsole, NULL, format, arguments);
  va_end(arguments);
  return written;
}

int putchar(int c) {
  const char byte = (char)(unsigned char)c;
  (void)RETARGET_WriteChar(byte);
  return (int)(unsigned char)byte;
}

int puts(const char *text) {
  int written = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    (void)RETARGET_WriteChar(*p);
    ++written;
  }
  (void)RETARGET_WriteChar('\n');
  return written + 1;
}
