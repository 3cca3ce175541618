// The tests' front end: records what the engine reports and answers prompts
// from a script set by each test.
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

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

  // Clears the record and the shared run state (g_run, g_errors).
  void Reset();
};
extern ScriptedUi g_ui;
