/*
 * Answers each security and stream query with false, reading neither the names nor the descriptor.
 */
#include "platform/security.h"

bool SecuritySupported() { return false; }
bool StreamsSupported() { return false; }
bool VolumeHasNamedStreams(const char*) { return false; }
bool EnableSecurityPrivileges() { return false; }
bool ApplySecurityDescriptor(const char*, const wchar16*, const void*, u32) { return false; }
