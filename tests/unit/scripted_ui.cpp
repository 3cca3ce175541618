#include "scripted_ui.h"

#include <cstring>

#include "platform/file_system.h"
#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

ScriptedUi g_ui;
// Installed before any test runs, as every program does at start-up.
static const bool reportingInstalled = (InstallReporting(), true);

void ScriptedUi::Reset() {
  *this = ScriptedUi{};
  g_run = RunState{};
  g_errors = ErrorState{};
}

const char* LoadMessage(int id) { return EnglishMessage(id); }

void AppendToPanel(bool emphasised, const char* text) { g_ui.lines.push_back({emphasised, text}); }
void PumpOneMessage() { g_ui.pumped++; }
void FinishAfterFatalError() { g_ui.finished++; }
bool AskRetryWrite(const char* name) {
  g_ui.retryAsked.push_back(name);
  if (g_ui.retryAnswers.empty()) return false;
  bool answer = g_ui.retryAnswers.front();
  g_ui.retryAnswers.pop_front();
  return answer;
}
bool AskNextVolume(char* name, usize capacity) {
  g_ui.volumeAsked.push_back(name);
  if (g_ui.volumeAnswers.empty()) return false;
  std::optional<std::string> answer = g_ui.volumeAnswers.front();
  g_ui.volumeAnswers.pop_front();
  if (!answer) return false;
  // An empty answer, or one too long for the buffer with its terminator, leaves name as the caller
  // passed it and still returns true.
  if (!answer->empty() && answer->size() < capacity)
    std::memcpy(name, answer->c_str(), answer->size() + 1);
  return true;
}

bool AskPassword(int purpose, const char* name, char* out, usize size) {
  g_ui.passwordAsked.push_back({purpose, name});
  std::optional<std::string> answer;
  if (!g_ui.passwordAnswers.empty()) {
    answer = g_ui.passwordAnswers.front();
    g_ui.passwordAnswers.pop_front();
  }
  if (size > 0) out[0] = 0;
  if (!answer) {
    if (g_run.cancelState == 0) g_run.cancelState = 1;
    return false;
  }
  usize length = answer->size();
  if (length > 127) length = 127;
  // Keeps one byte for the terminator: with size 8, a ten-character answer is cut to seven.
  if (length > size - 1) length = size - 1;
  std::memcpy(out, answer->data(), length);
  out[length] = 0;
  // An empty password returns false just as Cancel does, but leaves cancelState alone.
  return length > 0;
}

void AskReplace(ReplaceAnswer* answer, char* name, u64 newSize, u32 newTime) {
  for (;;) {
    ScriptedUi::Button button;
    if (g_ui.overwriteAll) {
      button = ScriptedUi::Button::kYes;
    } else if (g_ui.skipAll) {
      button = ScriptedUi::Button::kNo;
    } else {
      g_ui.replaceAsked.push_back({name, newSize, newTime});
      if (g_ui.replaceAnswers.empty()) return;
      ScriptedUi::ReplaceReply reply = g_ui.replaceAnswers.front();
      g_ui.replaceAnswers.pop_front();
      button = reply.button;
      if (button == ScriptedUi::Button::kRename) {
        if (reply.newName.empty()) continue;  // the rename dialog's Cancel asks again
        usize length =
            reply.newName.size() < kPathCapacity ? reply.newName.size() : kPathCapacity - 1;
        std::memcpy(name, reply.newName.data(), length);
        name[length] = 0;
        *answer = kReplaceRename;
        return;
      }
    }
    switch (button) {
      case ScriptedUi::Button::kYesToAll:
        g_ui.overwriteAll = true;
        [[fallthrough]];
      case ScriptedUi::Button::kYes:
        ResetAttributes(name, nullptr);
        *answer = kReplaceYes;
        return;
      case ScriptedUi::Button::kNoToAll:
        g_ui.skipAll = true;
        [[fallthrough]];
      case ScriptedUi::Button::kNo:
        *answer = kReplaceNo;
        return;
      default:
        if (g_run.cancelState == 0) g_run.cancelState = 1;
        *answer = kReplaceCancel;
        return;
    }
  }
}

bool ReportFileProgress(const char* name, bool skipping) {
  g_ui.files.push_back({name, skipping});
  g_ui.pumped++;
  return g_run.cancelState == 0;
}

void ReportProgress(i64 total, i64 done) { g_ui.progress.push_back({total, done}); }
