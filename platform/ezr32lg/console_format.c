// printf-style formatting into a character sink (see console_format.h).
#include "console_format.h"

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum {
  kFlagLeft = 1U << 0,     // '-'
  kFlagPlus = 1U << 1,     // '+'
  kFlagSpace = 1U << 2,    // ' '
  kFlagAlternate = 1U << 3,  // '#'
  kFlagZero = 1U << 4,     // '0'
};

typedef enum { kLengthInt, kLengthChar, kLengthShort, kLengthLong, kLengthLongLong,
               kLengthMax, kLengthSize, kLengthPtrdiff } LengthModifier;

typedef struct {
  velkor_format_sink sink;
  void *context;
  int written;
} Output;

typedef struct {
  unsigned flags;
  int width;       // 0: none
  int precision;   // -1: none
} Directive;

static void put(Output *out, char c) {
  out->sink(out->context, c);
  if (out->written < INT_MAX) {
    ++out->written;
  }
}

static void putRepeated(Output *out, char c, int count) {
  for (int i = 0; i < count; ++i) {
    put(out, c);
  }
}

static void putSpan(Output *out, const char *text, int length) {
  for (int i = 0; i < length; ++i) {
    put(out, text[i]);
  }
}

// One converted field: prefix (sign, 0x), zeros, body, with the padding
// that width and flags ask for.
static void putField(Output *out, const Directive *d, const char *prefix, int prefixLength,
                     int zeros, const char *body, int bodyLength) {
  const int content = prefixLength + zeros + bodyLength;
  const int padding = d->width > content ? d->width - content : 0;
  if ((d->flags & kFlagLeft) == 0U && (d->flags & kFlagZero) == 0U) {
    putRepeated(out, ' ', padding);
  }
  putSpan(out, prefix, prefixLength);
  if ((d->flags & kFlagLeft) == 0U && (d->flags & kFlagZero) != 0U) {
    putRepeated(out, '0', padding);
  }
  putRepeated(out, '0', zeros);
  putSpan(out, body, bodyLength);
  if ((d->flags & kFlagLeft) != 0U) {
    putRepeated(out, ' ', padding);
  }
}

// Digits of value in base, written backwards from the end of buffer.
// Returns the number of digits (none for 0).
static int toDigits(uint64_t value, unsigned base, bool upper, char *bufferEnd) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int count = 0;
  if (value <= UINT32_MAX) {
    // 32-bit division wherever the value allows it.
    uint32_t narrow = (uint32_t)value;
    while (narrow != 0U) {
      *--bufferEnd = digits[narrow % base];
      narrow /= base;
      ++count;
    }
  } else {
    while (value != 0U) {
      *--bufferEnd = digits[value % base];
      value /= base;
      ++count;
    }
  }
  return count;
}

static void putInteger(Output *out, Directive *d, uint64_t magnitude, bool negative, bool isSigned,
                       unsigned base, bool upper, bool pointer) {
  char buffer[24];  // 22 octal digits of a 64-bit value
  char *const end = buffer + sizeof buffer;
  int digitCount = toDigits(magnitude, base, upper, end);
  const char *body = end - digitCount;

  char prefix[2];
  int prefixLength = 0;
  if (isSigned) {
    if (negative) {
      prefix[prefixLength++] = '-';
    } else if ((d->flags & kFlagPlus) != 0U) {
      prefix[prefixLength++] = '+';
    } else if ((d->flags & kFlagSpace) != 0U) {
      prefix[prefixLength++] = ' ';
    }
  }
  if (base == 16U && (pointer || ((d->flags & kFlagAlternate) != 0U && magnitude != 0U))) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = upper ? 'X' : 'x';
  }

  int minimumDigits = 1;
  if (d->precision >= 0) {
    minimumDigits = d->precision;
    d->flags &= ~(unsigned)kFlagZero;  // a precision turns the 0 flag off
  }
  int zeros = minimumDigits > digitCount ? minimumDigits - digitCount : 0;
  if (base == 8U && (d->flags & kFlagAlternate) != 0U && zeros == 0 &&
      (digitCount == 0 || body[0] != '0')) {
    zeros = 1;  // # makes the first octal digit a 0
  }
  putField(out, d, prefix, prefixLength, zeros, body, digitCount);
}

static int parseNumber(const char **cursor) {
  int value = 0;
  while (**cursor >= '0' && **cursor <= '9') {
    const int digit = **cursor - '0';
    value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    ++*cursor;
  }
  return value;
}

static int64_t fetchSigned(va_list *arguments, LengthModifier length) {
  switch (length) {
    case kLengthChar: return (signed char)va_arg(*arguments, int);
    case kLengthShort: return (short)va_arg(*arguments, int);
    case kLengthLong: return va_arg(*arguments, long);
    case kLengthLongLong: return va_arg(*arguments, long long);
    case kLengthMax: return va_arg(*arguments, intmax_t);
    case kLengthSize: return (int64_t)va_arg(*arguments, size_t);
    case kLengthPtrdiff: return va_arg(*arguments, ptrdiff_t);
    case kLengthInt: break;
  }
  return va_arg(*arguments, int);
}

static uint64_t fetchUnsigned(va_list *arguments, LengthModifier length) {
  switch (length) {
    case kLengthChar: return (unsigned char)va_arg(*arguments, unsigned);
    case kLengthShort: return (unsigned short)va_arg(*arguments, unsigned);
    case kLengthLong: return va_arg(*arguments, unsigned long);
    case kLengthLongLong: return va_arg(*arguments, unsigned long long);
    case kLengthMax: return va_arg(*arguments, uintmax_t);
    case kLengthSize: return va_arg(*arguments, size_t);
    case kLengthPtrdiff: return (uint64_t)va_arg(*arguments, ptrdiff_t);
    case kLengthInt: break;
  }
  return va_arg(*arguments, unsigned);
}

static LengthModifier parseLength(const char **cursor) {
  switch (**cursor) {
    case 'h':
      ++*cursor;
      if (**cursor == 'h') {
        ++*cursor;
        return kLengthChar;
      }
      return kLengthShort;
    case 'l':
      ++*cursor;
      if (**cursor == 'l') {
        ++*cursor;
        return kLengthLongLong;
      }
      return kLengthLong;
    case 'j': ++*cursor; return kLengthMax;
    case 'z': ++*cursor; return kLengthSize;
    case 't': ++*cursor; return kLengthPtrdiff;
    default: return kLengthInt;
  }
}

int velkor_format(velkor_format_sink sink, void *context, const char *format, va_list arguments) {
  Output out = {sink, context, 0};
  va_list args;
  va_copy(args, arguments);

  const char *cursor = format;
  while (*cursor != '\0') {
    if (*cursor != '%') {
      put(&out, *cursor++);
      continue;
    }
    const char *directiveStart = cursor++;
    Directive d = {0U, 0, -1};
    for (bool more = true; more;) {
      switch (*cursor) {
        case '-': d.flags |= kFlagLeft; ++cursor; break;
        case '+': d.flags |= kFlagPlus; ++cursor; break;
        case ' ': d.flags |= kFlagSpace; ++cursor; break;
        case '#': d.flags |= kFlagAlternate; ++cursor; break;
        case '0': d.flags |= kFlagZero; ++cursor; break;
        default: more = false; break;
      }
    }
    if (*cursor == '*') {
      ++cursor;
      const int width = va_arg(args, int);
      if (width < 0) {
        d.flags |= kFlagLeft;
        d.width = width == INT_MIN ? INT_MAX : -width;
      } else {
        d.width = width;
      }
    } else {
      d.width = parseNumber(&cursor);
    }
    if (*cursor == '.') {
      ++cursor;
      if (*cursor == '*') {
        ++cursor;
        const int precision = va_arg(args, int);
        d.precision = precision < 0 ? -1 : precision;
      } else {
        d.precision = parseNumber(&cursor);
      }
    }
    if ((d.flags & kFlagLeft) != 0U) {
      d.flags &= ~(unsigned)kFlagZero;
    }
    const LengthModifier length = parseLength(&cursor);

    const char conversion = *cursor;
    if (conversion != '\0') {
      ++cursor;
    }
    switch (conversion) {
      case 'd':
      case 'i': {
        const int64_t value = fetchSigned(&args, length);
        const uint64_t magnitude = value < 0 ? (uint64_t)0 - (uint64_t)value : (uint64_t)value;
        putInteger(&out, &d, magnitude, value < 0, true, 10U, false, false);
        break;
      }
      case 'u': putInteger(&out, &d, fetchUnsigned(&args, length), false, false, 10U, false, false); break;
      case 'o': putInteger(&out, &d, fetchUnsigned(&args, length), false, false, 8U, false, false); break;
      case 'x': putInteger(&out, &d, fetchUnsigned(&args, length), false, false, 16U, false, false); break;
      case 'X': putInteger(&out, &d, fetchUnsigned(&args, length), false, false, 16U, true, false); break;
      case 'p': {
        const uintptr_t address = (uintptr_t)va_arg(args, void *);
        d.flags &= ~(unsigned)(kFlagPlus | kFlagSpace);
        putInteger(&out, &d, (uint64_t)address, false, false, 16U, false, true);
        break;
      }
      case 'c': {
        const char c = (char)(unsigned char)va_arg(args, int);
        d.flags &= ~(unsigned)kFlagZero;
        putField(&out, &d, "", 0, 0, &c, 1);
        break;
      }
      case 's': {
        const char *text = va_arg(args, const char *);
        if (text == NULL) {
          text = "(null)";
        }
        int textLength = 0;
        while (text[textLength] != '\0' && (d.precision < 0 || textLength < d.precision)) {
          ++textLength;
        }
        d.flags &= ~(unsigned)kFlagZero;
        putField(&out, &d, "", 0, 0, text, textLength);
        break;
      }
      case '%': put(&out, '%'); break;
      default:
        // Unknown or unsupported directive (floating point, %n): sent as
        // it stands, nothing consumed from the arguments.
        putSpan(&out, directiveStart, (int)(cursor - directiveStart));
        break;
    }
  }
  va_end(args);
  return out.written;
}
