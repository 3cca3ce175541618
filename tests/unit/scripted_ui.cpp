#include "scripted_ui.h"

#include <cstring>

#include "ui/messages.h"
#include "ui/report.h"
#include "ui/ui.h"

ScriptedUi g_ui;

void ScriptedUi::Reset() {
  *this = ScriptedUi{};
  g_run = RunState{};
  g_errors = ErrorState{};
}

namespace {
struct Message {
  int id;
  const char* text;
};
constexpr Message kMessages[] = {
#define TVX_MESSAGE_ROW(id, name, text) {id, text},
    TVX_MESSAGES(TVX_MESSAGE_ROW)
#undef TVX_MESSAGE_ROW
};
}  // namespace

const char* LoadMessage(int id) {
  for (const Message& m : kMessages)
    if (m.id == id) return m.text;
  return "";
}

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
  if (!answer->empty() && answer->size() < capacity)
    std::memcpy(name, answer->c_str(), answer->size() + 1);
  return true;
}
void ReportProgress(i64 total, i64 done) { g_ui.progress.push_back({total, done}); }
