// A hand-made double-byte code page for the duration of one test case: the
// given bytes lead, every other byte stands alone. The table in force before
// (on POSIX, UTF-8 with dbcsMode clear) comes back when the scope ends.
#pragma once
#include <cstring>
#include <initializer_list>

#include "platform/charset.h"

class LeadByteScope {
 public:
  explicit LeadByteScope(bool active, std::initializer_list<u8> leads = {0x81})
      : saved(g_leadBytes) {
    if (!active) return;
    std::memset(&g_leadBytes, 0, sizeof g_leadBytes);
    for (u8 b : leads) g_leadBytes.isLead[b] = 1;
    g_leadBytes.dbcsMode = true;
  }
  ~LeadByteScope() { g_leadBytes = saved; }
  LeadByteScope(const LeadByteScope&) = delete;
  LeadByteScope& operator=(const LeadByteScope&) = delete;

 private:
  LeadByteTable saved;
};
