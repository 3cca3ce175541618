// Character sets: the ANSI/OEM code pages of Windows (UTF-8 and CP437 on
// POSIX), UTF-16, UTF-8 and the lead-byte table for double-byte code pages.
#pragma once
#include "platform/types.h"

// One flag per byte value, set for lead bytes of the ANSI code page, and
// dbcsMode, set when that code page has characters longer than one byte.
// On POSIX the narrow form is UTF-8, whose separators never occur inside a
// multi-byte sequence, so dbcsMode stays clear there.
struct LeadByteTable {
  u8 isLead[256];
  bool dbcsMode;
};
extern LeadByteTable g_leadBytes;

void BuildLeadByteTable();
// p + 2 for a lead byte, p + 1 otherwise; a lead byte directly before the
// terminator counts as one character, so the terminator is never skipped.
const char* NextChar(const char* p);
char* NextChar(char* p);
// First / last single-byte character c; the two bytes of a double-byte
// character are one character and never match.
char* FindCharDbcs(const char* s, char c);
char* FindLastCharDbcs(const char* s, char c);

// Whole string with terminator; false when the system conversion fails
// (including a destination that is too small).
bool WideToAnsi(const wchar16* wide, char* dest, int capacityBytes);
bool AnsiToWide(const char* narrow, wchar16* dest, int capacityUnits);
// Little-endian byte pairs; stop after the terminator unit or at maxUnits.
void WideToBytesLE(const wchar16* wide, u8* dest, usize maxUnits);
void BytesLEToWide(const u8* bytes, wchar16* dest, usize maxUnits);
// One UTF-8 character from the at most length bytes at p, p[0] not zero (a
// zero byte ends the bytes as well). Returns the bytes it takes, at least 1.
// *cp is U+FFFD for a sequence that is malformed, cut short, overlong, a
// surrogate or above U+10FFFF, so that none decodes to the character it
// mimics ("\xC0\xAE" is no "."); a malformed one takes its lead byte and
// the continuation bytes that came before the fault.
usize DecodeUtf8Char(const u8* p, usize length, u32* cp);
constexpr u32 kReplacementChar = 0xFFFD;
// Stops at the terminator or when the destination (one unit kept for the
// terminator) is full, before a character that does not fit whole. Faulty
// sequences become U+FFFD as in DecodeUtf8Char. The output is always
// terminated; the input position where conversion ended is returned.
const char* Utf8ToWide(const char* utf8, wchar16* dest, usize capacityUnits);

// OEM <-> ANSI; src and dest may be the same buffer. On POSIX the ANSI side
// is UTF-8, where one OEM byte may take three bytes: dest is a path buffer,
// and the result is cut at whole characters to fit it with its terminator.
void CharToOemText(const char* src, char* dest);
void OemToCharText(const char* src, char* dest);
// Converts into one static 1,024-byte buffer, valid until the next call.
const char* OemToCharStatic(const char* src);

// Case-folded comparison in the user's locale: 0 equal, negative when a sorts
// first, positive after (-2 when the system call fails).
int CompareNoCase(const char* a, const char* b);
int CompareNoCaseN(const char* a, const char* b, int n);
// The byte is taken as OEM, upper-cased as a character, returned as OEM.
u8 UpperOemChar(u8 c);
