// printf-style formatting into a character sink, without heap or stdio.
// Used by the console output of the chip (console_stdio.c); portable C, so
// that the host tests hold it against the host C library's snprintf.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*velkor_format_sink)(void *context, char c);

// Formats as printf does (the conversions listed in console_stdio.c) and
// hands every character to sink, in order. Returns the number of
// characters handed over.
int velkor_format(velkor_format_sink sink, void *context, const char *format, va_list arguments);

#ifdef __cplusplus
}
#endif
