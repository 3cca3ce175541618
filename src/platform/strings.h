// Zero-terminated string routines, narrow (ANSI code page bytes, or UTF-8 on
// POSIX) and wide (UTF-16 units). All work byte by byte or unit by unit;
// double-byte aware stepping lives in charset.h.
#pragma once
#include "platform/types.h"

usize StrLen(const char* s);
// Copies with the terminator; returns the address of the copied terminator.
char* StrCopy(char* dest, const char* src);
// Copies at most n bytes, stopping after the terminator. A truncated copy is
// not terminated and nothing is padded: callers size or terminate the buffer.
char* StrCopyN(char* dest, const char* src, usize n);
char* StrAppend(char* dest, const char* src);
// Never finds the terminator.
char* StrFindChar(const char* s, char c);
char* StrFindLastChar(const char* s, char c);
char* StrFindAny(const char* s, const char* set);
// 0 when equal, -1 otherwise: an equality test, not an ordering.
int StrEqual(const char* a, const char* b);
int StrEqualN(const char* a, const char* b, usize n);
inline bool IsDecimalDigit(int c) { return c >= '0' && c <= '9'; }
// Leading decimal digits, value * 10 + digit; no sign, no overflow check.
int ParseDecimal(const char* s);

usize WideLen(const wchar16* s);
wchar16* WideCopy(wchar16* dest, const wchar16* src);
// Copies units until the terminator or n units have been copied; always
// copies at least one unit; a truncated copy is not terminated.
wchar16* WideCopyN(wchar16* dest, const wchar16* src, usize n);
wchar16* WideAppend(wchar16* dest, const wchar16* src);
wchar16* WideFindChar(const wchar16* s, wchar16 c);
wchar16* WideFindLastChar(const wchar16* s, wchar16 c);
wchar16* WideFindAny(const wchar16* s, const wchar16* set);
int ParseDecimalW(const wchar16* s);
const wchar16* WideOrEmpty(const wchar16* s);

// Formatting with the subset both builds share: %s %c %d %i %u %x %X %%,
// flags '-' and '0', a width, and the size prefix 'l' before d i u x X, which
// means 32 bits as on Windows (no precision, no wide %ls / %lc). The result
// is cut at 1,023 characters plus the terminator, the system formatter's
// limit on Windows, so dest holds at least 1,024 bytes. Returns StrLen of the
// result.
int FormatText(char* dest, const char* format, ...);
int FormatTextV(char* dest, const char* format, VaList args);
