// The tests' front end: records what the engine reports and answers prompts
// from a script set by each test.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

struct PanelLine {
  bool emphasised;
  std::string text;
  bool operator==(const PanelLine&) const = default;
};

struct ScriptedUi {
  std::vector<PanelLine> lines;
  int pumped = 0;
  int finished = 0;
  std::deque<bool> retryAnswers;  // AskRetryWrite pops these; empty answers "cancel"
  std::vector<std::string> retryAsked;
  // AskNextVolume pops these: a name to answer with (an empty one confirms
  // the name asked for), or nullopt to give up; empty answers "give up".
  std::deque<std::optional<std::string>> volumeAnswers;
  std::vector<std::string> volumeAsked;
  struct Progress {
    long long total, done;
    bool operator==(const Progress&) const = default;
  };
  std::vector<Progress> progress;  // every ReportProgress, in order

  // AskPassword pops these: the text confirmed (maybe empty), or nullopt for
  // Cancel; empty answers Cancel.
  std::deque<std::optional<std::string>> passwordAnswers;
  struct PasswordAsk {
    int purpose;
    std::string name;
    bool operator==(const PasswordAsk&) const = default;
  };
  std::vector<PasswordAsk> passwordAsked;

  // AskReplace pops these when no sticky choice answers first. An empty
  // queue is a dialog that cannot be shown: the answer stays as it was.
  enum class Button { kYes, kNo, kYesToAll, kNoToAll, kRename, kCancel };
  struct ReplaceReply {
    Button button;
    std::string newName;  // for kRename; an empty one is Cancel in the rename dialog
  };
  std::deque<ReplaceReply> replaceAnswers;
  struct ReplaceAsk {
    std::string name;
    u64 newSize;
    u32 newTime;
    bool operator==(const ReplaceAsk&) const = default;
  };
  std::vector<ReplaceAsk> replaceAsked;  // one per dialog shown
  bool overwriteAll = false;
  bool skipAll = false;

  struct FileReport {
    std::string name;
    bool skipping;
    bool operator==(const FileReport&) const = default;
  };
  std::vector<FileReport> files;  // ReportFileProgress calls

  // Clears the record and the shared run state (g_run, g_errors).
  void Reset();
};
extern ScriptedUi g_ui;
