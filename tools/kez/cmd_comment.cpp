// kez c ARCHIVE: prints the archive comment (an installer's script), read
// with the module's own comment reader: narrow text as it is stored, the
// UTF-16 form in the narrow code page (UTF-8 on Linux, ANSI on Windows).
#include <cstdio>
#include <memory>

#include "extract/service_data.h"
#include "tools/kez/commands.h"
#include "tools/kez/support.h"
#include "ui/console/console_ui.h"
#include "ui/report.h"
#include "ui/ui.h"

bool PrintArchiveComment(const std::string& archive) {
  const std::unique_ptr<ArchiveReader> reader = OpenArchiveForReading(archive);
  ByteArray text;
  if (!reader || !ReadCommentBlock(*reader, text)) return false;
  std::fwrite(text.items, 1, text.count, stdout);
  if (text.items[text.count - 1] != '\n') std::fputc('\n', stdout);
  std::fflush(stdout);
  return true;
}

CommandRun DefineComment(CLI::App* sub) {
  auto archive = std::make_shared<std::string>();
  sub->add_option("ARCHIVE", *archive, "The archive, installer or first volume")
      ->required()
      ->check(NotStandardStream());
  sub->footer(
      "A comment stored as UTF-16 is printed as UTF-8 (on Windows in the ANSI code page).\n"
      "Exit codes: 0 printed or no comment, 2 not an archive, 3 damaged comment, 6 cannot open.");
  return [archive] {
    ResetErrors();
    g_console.subject = archive->c_str();
    // A reported problem (not an archive, damaged) is an error even where
    // the reader set no code; no comment at all is not.
    if (!PrintArchiveComment(*archive) && g_run.errorCount > 0) SetExitCode(kExitFatal);
    return g_errors.exitCode;
  };
}
