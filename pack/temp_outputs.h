// The temporary files the writer has open or waiting for their final names,
// kept where a signal handler can delete them: an interrupted run leaves
// none behind.
#pragma once
#include <filesystem>

void RegisterTempOutput(const std::filesystem::path& path);
// After the file took its final name or was deleted.
void ForgetTempOutput(const std::filesystem::path& path);
// Deletes every registered file. Allocates nothing and takes no lock, so a
// POSIX signal handler or a Windows console control handler may call it; on
// Windows an open file goes when the process ends (it is opened for
// deletion to be shared).
void RemoveTempOutputs();
