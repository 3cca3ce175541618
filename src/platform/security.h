// The system calls behind security descriptors and alternate data streams.
// Both exist on the NT family only; POSIX has neither in a form an archive's
// descriptor or stream could be applied to, so there every answer is "not
// supported" and the callers pass the blocks over without a word, as archivers
// on such systems commonly do with metadata the system cannot hold.
#pragma once
#include "platform/types.h"

// Descriptors can be applied (an NT-family Windows).
bool SecuritySupported();
// Streams can be created as "name:stream" (an NT-family Windows).
bool StreamsSupported();
// The volume that holds path (a drive path, or one relative to the current
// folder) reports named streams; true when it cannot be told.
bool VolumeHasNamedStreams(const char* path);

// Enables the restore privilege and the privilege to set system audit
// information in the process's token. True when the latter was obtained.
bool EnableSecurityPrivileges();

// Applies a self-relative security descriptor to the file; info is the
// SECURITY_INFORMATION mask. The wide name is used when given and the system
// takes it, else the narrow one.
bool ApplySecurityDescriptor(const char* name, const wchar16* wideName, const void* descriptor,
                             u32 info);
