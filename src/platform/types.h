// Fixed-width types for code that includes no library header at all: the
// engine and the module are built with -nostdinc, so these come from the
// compiler's predefined macros rather than <stdint.h>.
#pragma once

typedef __UINT8_TYPE__ u8;
typedef __UINT16_TYPE__ u16;
typedef __UINT32_TYPE__ u32;
typedef __UINT64_TYPE__ u64;
typedef __INT8_TYPE__ i8;
typedef __INT16_TYPE__ i16;
typedef __INT32_TYPE__ i32;
typedef __INT64_TYPE__ i64;
typedef __SIZE_TYPE__ usize;
typedef __PTRDIFF_TYPE__ isize;
typedef __UINTPTR_TYPE__ uptr;

// One UTF-16 unit. Windows' WCHAR has the same size and representation on
// the module's target; the win32 layer casts between the two at its calls.
typedef char16_t wchar16;

typedef __builtin_va_list VaList;
#define VaStart(ap, last) __builtin_va_start(ap, last)
#define VaEnd(ap) __builtin_va_end(ap)

// Path buffers hold 1,023 characters plus the terminator, narrow or wide.
constexpr int kPathCapacity = 1024;

// Conversions between two path buffers of the same capacity pass this as the
// destination size: the terminator, not the count, bounds them.
constexpr int kUnboundedConversion = 0x10000000;

#define TVX_ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

static_assert(sizeof(u32) == 4 && sizeof(u64) == 8 && sizeof(wchar16) == 2, "type sizes");
