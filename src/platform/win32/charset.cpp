/*
 * Converts text between the ANSI code page, UTF-16 and OEM, and compares it without case by the
 * user's locale rules.
 */
#include <windows.h>

#include "platform/charset.h"
#include "platform/strings.h"

void BuildLeadByteTable() {
  CPINFO info;
  g_leadBytes.dbcsMode = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int b = 0; b < 256; b++)
    g_leadBytes.isLead[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 1 : 0;
}

bool WideToAnsi(const wchar16* wide, char* dest, int capacityBytes) {
  // Length -1 converts the terminator too; a destination too small gives 0, hence false.
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(wide), -1, dest, capacityBytes,
                             nullptr, nullptr) != 0;
}

bool AnsiToWide(const char* narrow, wchar16* dest, int capacityUnits) {
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<LPWSTR>(dest),
                             capacityUnits) != 0;
}

// The counted forms, with the terminator, as the module imports them anyway.
void CharToOemText(const char* src, char* dest) {
  CharToOemBuffA(src, dest, static_cast<DWORD>(StrLen(src) + 1));
}
void OemToCharText(const char* src, char* dest) {
  OemToCharBuffA(src, dest, static_cast<DWORD>(StrLen(src) + 1));
}

int CompareNoCase(const char* a, const char* b) {
  // CompareStringA gives 1, 2 or 3, which become -1, 0 and 1; its failure value 0 becomes -2, so
  // it reads as less.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, -1, b, -1) - 2;
}

int CompareNoCaseN(const char* a, const char* b, int n) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, n, b, n) - 2;
}

u8 UpperOemChar(u8 c) {
  char text[2] = {static_cast<char>(c), 0};
  // Just one byte is converted, leaving the terminator that CharUpperA needs; the upper case is
  // found in ANSI.
  OemToCharBuffA(text, text, 1);
  CharUpperA(text);
  CharToOemBuffA(text, text, 1);
  return static_cast<u8>(text[0]);
}
