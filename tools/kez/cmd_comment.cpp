// kez c ARCHIVE: prints the archive comment (an installer's script) as it
// is stored, read with the module's own comment reader.
#include <cstdio>
#include <memory>

#include "extract/service_data.h"
#include "platform/memory.h"
#include "tools/kez/commands.h"
#include "ui/report.h"
#include "ui/ui.h"

bool PrintArchiveComment(const char* archive) {
  char* text = nullptr;
  u32 length = 0;
  if (!ReadArchiveComment(archive, nullptr, &text, &length)) return false;
  std::fwrite(text, 1, length, stdout);
  if (length > 0 && text[length - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
  MemFree(text);
  return true;
}

KezCommand CommentCommand(CLI::App& app) {
  auto archive = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand("c", "Print the archive comment (an installer's script)");
  sub->add_option("ARCHIVE", *archive, "The archive, installer or first volume")->required();
  sub->footer("Exit codes: 0 printed or no comment, 2 not an archive, 3 damaged comment, 6 cannot open.");
  return {sub, [archive] {
            ResetErrors();
            // A reported problem (not an archive, damaged) is an error even
            // where the reader set no code; no comment at all is not.
            if (!PrintArchiveComment(archive->c_str()) && g_run.errorCount > 0) SetExitCode(kExitFatal);
            return g_errors.exitCode;
          }};
}
