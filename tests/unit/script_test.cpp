// The comment script: lines, fields, text blocks and every command in every
// pass, against a recording double of what the commands ask of the system.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lead_byte_scope.h"
#include "module/post_actions.h"
#include "module/saved_path.h"
#include "module/script_commands.h"
#include "module/script_host.h"
#include "module/session.h"
#include "module/temp_folder.h"
#include "platform/memory.h"
#include "script/script.h"
#include "ui/ui.h"
#include "ui/win32/front_end.h"

SfxSession g_session;
FrontEnd g_frontEnd;

namespace {

// What the commands did, one line each, in order.
struct Host {
  // RunAllPasses empties this before each pass, so afterwards it holds only the calls of the last
  // pass.
  std::vector<std::string> calls;
  // Names that are not in here stay in the text as written, percent signs included.
  std::map<std::string, std::string> environment;
  std::string programFiles = "C:\\Program Files";
  // The key is what SavedPathValueName makes of the script's folder, such as "C%%Apps%Tool" for
  // C:\Apps\Tool.
  std::map<std::string, std::string> savedPaths;  // by value name
  bool answerYes = true;
};
Host host;

void ResetSession() {
  MemFree(g_session.dialogText);
  MemFree(g_session.licenseText);
  std::memset(&g_session, 0, sizeof g_session);
  std::memset(&g_frontEnd, 0, sizeof g_frontEnd);
  g_run.cancelState = 0;
  host = Host();
}

}  // namespace

// Replaces each %NAME% that the test's environment knows. With APP=Tool, "%APP%\%MISSING%" becomes
// "Tool\%MISSING%". A result that does not fit returns false and leaves out untouched, so the
// caller can keep the text it had.
bool ExpandEnvironment(const char* text, char* out) {
  std::string result;
  for (const char* p = text; *p;) {
    const char* end = *p == '%' ? std::strchr(p + 1, '%') : nullptr;
    if (end && host.environment.count(std::string(p + 1, end))) {
      result += host.environment[std::string(p + 1, end)];
      // Continues behind the closing percent sign, so a replacement is not itself searched for
      // names.
      p = end + 1;
    } else {
      // Copies a single character, even for an unknown name, so its closing percent sign can still
      // open the next one.
      result += *p++;
    }
  }
  // Equality fails too, because strcpy below also writes the terminator.
  if (result.size() >= kScriptLineSize) return false;
  std::strcpy(out, result.c_str());
  return true;
}

void ReadProgramFilesDir(char* out) { std::strcpy(out, host.programFiles.c_str()); }
void SetScriptWindowTitle(void*, const char* text) {
  host.calls.push_back("title " + std::string(text));
}
void ShowScriptDestination(void*, const char* destination, const char* scriptPath) {
  host.calls.push_back("destination " + std::string(destination) + " | " + scriptPath);
}
bool AskScriptQuestion(void*, const char* question, const char* title) {
  host.calls.push_back("ask " + std::string(question) + " | " + title);
  return host.answerYes;
}
void EndScriptDialog(void*) { host.calls.push_back("end dialog"); }
void ChooseTempFolder(void*) { host.calls.push_back("temp folder"); }
void LoadSavedPath(char* destination) {
  if (!g_session.savePath) return;
  char name[kPathCapacity];
  SavedPathValueName(destination, name);
  auto it = host.savedPaths.find(name);
  if (it != host.savedPaths.end()) std::strcpy(destination, it->second.c_str());
}
void RunProgram(char* command, bool presetup) {
  host.calls.push_back(std::string(presetup ? "presetup " : "setup ") + command);
}
void DeleteByMask(const char* mask) { host.calls.push_back("delete " + std::string(mask)); }
void CreateShortcut(char fields[][4096]) {
  std::string call = "shortcut";
  for (int i = 0; i < kScriptFields; i++) call += std::string(i ? "|" : " ") + fields[i];
  host.calls.push_back(call);
}

namespace {

// ---- lines ----

struct LineCase {
  std::string text;
  std::string key;
  std::string value;
  bool hasValue;
  std::string rest;  // what follows the line; "<end>" for none
};

TEST(ReadScriptLine, SplitsAtTheFirstEqualsAndEndsAtEveryLineEnd) {
  host = Host();
  host.environment["APP"] = "Tool";
  const std::string longLine(5000, 'k');
  // The '=' takes up none of the 4,095 bytes: in the "Text=" case 4 key bytes and 4,091 value
  // bytes fill the limit.
  const LineCase cases[] = {
      {"Path=C:\\Apps\r\nNext", "Path", "C:\\Apps", true, "Next"},
      {"Path = C:\\Apps\n", "Path ", " C:\\Apps", true, "<end>"},
      // A CR takes the byte after it along, whatever it is.
      {"a=b=c\rx", "a", "b=c", true, "<end>"},
      {"Silent", "Silent", "", false, "<end>"},
      {"=v", "", "v", true, "<end>"},
      {"Title=\n", "Title", "", true, "<end>"},
      {"\nNext", "", "", false, "Next"},
      {"\r\n\r\n", "", "", false, "\r\n"},
      // A lone CR at the end is consumed alone, the terminator not passed.
      {"Text=a\r", "Text", "a", true, "<end>"},
      {"Text=a\r\rb", "Text", "a", true, "b"},
      {"Path=%APP%\\%MISSING%", "Path", "Tool\\%MISSING%", true, "<end>"},
      // Cut at 4,095 bytes; the rest of the line is passed over.
      {longLine + "\nNext", longLine.substr(0, 4095), "", false, "Next"},
      {"Text=" + longLine + "\nNext", "Text", longLine.substr(0, 4091), true, "Next"},
      {"\x01\xff\x7f=\x80\x90\nx", "\x01\xff\x7f", "\x80\x90", true, "x"},
  };
  for (const LineCase& c : cases) {
    char key[kScriptLineSize], value[kScriptLineSize];
    // Starts as the opposite of the expected value, so a call that leaves the flag alone fails.
    bool hasValue = !c.hasValue;
    const char* rest = ReadScriptLine(c.text.c_str(), key, value, &hasValue);
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(hasValue, c.hasValue) << c.text;
    ASSERT_NE(rest, nullptr) << c.text;
    EXPECT_EQ(*rest ? std::string(rest) : "<end>", c.rest) << c.text;
    // A null result means that no line is left, as opposed to an empty line, which returns a
    // pointer. This call reuses both buffers, so it has to follow the checks on them.
    EXPECT_EQ(ReadScriptLine(rest, key, value, &hasValue) == nullptr, c.rest == "<end>") << c.text;
  }
}

TEST(ReadScriptLine, WithoutValueBufferTheWholeLineIsTheKeyAndNothingExpands) {
  host = Host();
  host.environment["X"] = "expanded";
  char key[kScriptLineSize];
  // The environment does know X, so an expansion would show up in the key.
  EXPECT_NE(ReadScriptLine("a=%X%\n", key, nullptr, nullptr), nullptr);
  EXPECT_STREQ(key, "a=%X%");
  bool hasValue = true;
  // Even when there is no line to read, the flag is written, here from true to false.
  EXPECT_EQ(ReadScriptLine("", key, nullptr, &hasValue), nullptr);
  EXPECT_FALSE(hasValue);
  EXPECT_EQ(ReadScriptLine(nullptr, key, nullptr, nullptr), nullptr);
}

TEST(ReadScriptLine, AnExpansionTooLongForTheBufferKeepsTheValueAsWritten) {
  host = Host();
  host.environment["BIG"] = std::string(5000, 'b');
  char key[kScriptLineSize], value[kScriptLineSize];
  bool hasValue;
  // The expansion would take 5,002 bytes, so ExpandEnvironment returns false.
  ReadScriptLine("Path=%BIG%\\x", key, value, &hasValue);
  EXPECT_STREQ(value, "%BIG%\\x");
}

// ---- fields ----

TEST(SplitScriptField, QuotesCommasAndBlanks) {
  // Blanks after a comma are skipped and those before it are kept: "a ,\t b,c" gives "a ", "b" and
  // "c". A doubled quote gives one quote, but a pair with nothing before it and a comma or the end
  // behind it is an empty quoted field.
  const struct {
    std::string value;
    std::vector<std::string> fields;  // all six
  } cases[] = {
      {"D, \"my app.exe\", , \"Say \"\"hi\"\"\"", {"D", "my app.exe", "", "Say \"hi\"", "", ""}},
      {"\"\"", {"", "", "", "", "", ""}},
      {"", {"", "", "", "", "", ""}},
      {"a ,\t b,c", {"a ", "b", "c", "", "", ""}},
      {" lead", {" lead", "", "", "", "", ""}},
      {"\"a,b\",c", {"a,b", "c", "", "", "", ""}},
      // A quote without a partner is a character.
      {"\"unbalanced, x", {"\"unbalanced", "x", "", "", "", ""}},
      {"x\"y", {"x\"y", "", "", "", "", ""}},
      {"a\"\"b", {"a\"b", "", "", "", "", ""}},
      {"\"\"x\"", {"\"x\"", "", "", "", "", ""}},
      {"\"\",b", {"", "b", "", "", "", ""}},
      {"1,2,3,4,5,6,7", {"1", "2", "3", "4", "5", "6"}},
      {"a,", {"a", "", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    const char* pos = c.value.c_str();
    // Always asks for six fields, so for short values the later calls pass the null that an
    // earlier one returned and must still produce an empty field. A seventh value is never
    // fetched.
    for (int i = 0; i < kScriptFields; i++) {
      char field[kScriptLineSize];
      // Filled with junk so that a field left unwritten or unterminated cannot pass as empty.
      std::memset(field, 'z', sizeof field);
      pos = SplitScriptField(pos, field);
      EXPECT_EQ(field, c.fields[i]) << c.value << " field " << i + 1;
    }
  }
}

TEST(SplitScriptField, EndsWithNullOnceNothingIsLeft) {
  char field[kScriptLineSize];
  const char* pos = SplitScriptField("a,b", field);
  pos = SplitScriptField(pos, field);
  ASSERT_NE(pos, nullptr);
  // After the last field the position is at the terminator, not null. Only the next call returns
  // null, so a caller that loops until null sees one extra, empty field.
  EXPECT_EQ(*pos, 0);
  EXPECT_EQ(SplitScriptField(pos, field), nullptr);
  EXPECT_EQ(SplitScriptField(nullptr, field), nullptr);
  EXPECT_STREQ(field, "");
}

// ---- blocks ----

std::string Block(const std::string& text) {
  char* block = ReadTextBlock(text.c_str());
  std::string result = block;
  // The block belongs to the caller, so it is copied and then freed.
  MemFree(block);
  return result;
}

TEST(ReadTextBlock, Lines) {
  // Blanks at the end of a line go, those at its start stay, and each line ends in CR LF whatever
  // the source used. Opening braces are skipped as long as the block is empty, so two in a row
  // vanish. A line that starts with '}' ends the block, even if more text follows the brace.
  const struct {
    std::string text, block;
  } cases[] = {
      {"{\nline one   \nline two\n}\nafter", "line one\r\nline two\r\n"},
      {"{\r\n{\r\na=b\r\n}", "a=b\r\n"},
      // Without its closing brace the block runs to the end.
      {"{\nno end\nlast", "no end\r\nlast\r\n"},
      {"{", ""},
      {"", ""},
      {"}\nnot read", ""},
      // An empty line first makes the block non-empty; a '{' then is text.
      {"\n{\nx\n}", "\r\n{\r\nx\r\n"},
      {"{\n  \n\tx \n}", "\r\n\tx\r\n"},
      {"{\n}x\nnot read", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Block(c.text), c.block) << c.text;
}

TEST(ReadTextBlock, ABlockLargerThanItsBufferStopsAtTheLastWholeLine) {
  std::string text = "{\n";
  for (int i = 0; i < 100; i++) text += std::string(999, 'a' + i % 26) + "\n";
  std::string block = Block(text + "}");
  // Each line takes 999 characters plus CR LF. 65 lines make 65,065 bytes; a 66th would make
  // 66,066 and no longer fits, so it is left out whole.
  EXPECT_EQ(block.size(), 65u * 1001);
  EXPECT_EQ(block.substr(block.size() - 2), "\r\n");
  // One overlong line is cut to its buffer, then ends the block.
  block = Block("{\n" + std::string(70000, 'x') + "\n}");
  EXPECT_EQ(block, std::string(4095, 'x') + "\r\n");
}

// ---- the question ----

TEST(UnescapeQuestion, LineFeedsAndBackslashesOnly) {
  // An escaped backslash is used up together with its partner, so the text \\n becomes a backslash
  // and an n, not a line feed. Unknown escapes and a lone backslash at the end stay as they are.
  const struct {
    std::string in, out;
    bool dbcs;
  } cases[] = {
      {"Install now?\\nReally?", "Install now?\nReally?", false},
      {"C:\\\\Apps", "C:\\Apps", false},
      {"\\t\\x\\", "\\t\\x\\", false},
      {"\\\\n", "\\n", false},
      {"", "", false},
      // 0x81 0x5C is one character whose trail byte is a backslash.
      {"\x81\\n\\n", "\x81\\n\n", true},
  };
  for (const auto& c : cases) {
    LeadByteScope scope(c.dbcs);
    std::string buffer = c.in;
    UnescapeQuestion(buffer.data());
    // The text shrinks in place while the string keeps its old size, so the result is read up to
    // its new terminator.
    EXPECT_EQ(std::string(buffer.c_str()), c.out) << c.in;
  }
}

// ---- passes ----

const ScriptPass kAllPasses[] = {kPassEarly,    kPassDialog, kPassLicense,  kPassTempFolder,
                                 kPassPresetup, kPassDelete, kPassShortcut, kPassSetup};

const char* PassName(ScriptPass pass) {
  switch (pass) {
    case kPassEarly:
      return "early";
    case kPassDialog:
      return "dialog";
    case kPassLicense:
      return "license";
    case kPassTempFolder:
      return "temp";
    case kPassPresetup:
      return "presetup";
    case kPassDelete:
      return "delete";
    case kPassShortcut:
      return "shortcut";
    case kPassSetup:
      return "setup";
  }
  return "?";
}

// Every pass over the script in the run's order; the calls made, each
// prefixed with its pass.
std::vector<std::string> RunAllPasses(const std::string& script) {
  std::vector<std::string> calls;
  for (ScriptPass pass : kAllPasses) {
    host.calls.clear();
    RunScriptPass(nullptr, script.c_str(), pass);
    for (const std::string& call : host.calls)
      calls.push_back(std::string(PassName(pass)) + ": " + call);
  }
  return calls;
}

TEST(RunScriptPass, EachCommandActsInItsOwnPass) {
  const struct {
    std::string script;
    std::vector<std::string> calls;
  } cases[] = {
      {"Title=My setup", {"dialog: title My setup"}},
      {"title=", {"dialog: title "}},
      {"Delete=*.tmp\nDelete=old\\*.*", {"delete: delete *.tmp", "delete: delete old\\*.*"}},
      {"Setup=setup.exe /q\nSetup=readme.txt",
       {"setup: setup setup.exe /q", "setup: setup readme.txt"}},
      {"Presetup=check.exe", {"presetup: presetup check.exe"}},
      {"Shortcut=P, \"tool.exe\", Tools, \"My tool\", \"Tool\"",
       {"shortcut: shortcut P|tool.exe|Tools|My tool|Tool|"}},
      {"TempMode", {"temp: temp folder"}},
      {"TempMode=Install now?@Setup", {"temp: temp folder", "temp: ask Install now? | Setup"}},
      {"TempMode=Ready?, Setup", {"temp: temp folder", "temp: ask Ready? | Setup"}},
      {"TempMode=Two\\nlines@", {"temp: temp folder", "temp: ask Two\nlines@ | "}},
      {"TempMode=a@b, c", {"temp: temp folder", "temp: ask a@b | c"}},
      {"License=Terms\n{\nText\n}", {"license: title Terms"}},
      {"ExtSign=x\nNoSuchKey=1\nPath =C:\\x\n PATH=C:\\x\n", {}},
      {"Setup\x01=x", {}},
  };
  for (const auto& c : cases) {
    ResetSession();
    EXPECT_EQ(RunAllPasses(c.script), c.calls) << c.script;
  }
  ResetSession();
}

TEST(RunScriptPass, PathDestinations) {
  const struct {
    std::string script;
    std::string programFiles;
    std::string destination;  // as shown; scriptPath is the same here
  } cases[] = {
      {"path=C:\\Apps", "C:\\Program Files", "C:\\Apps"},
      {"Path=\\Apps", "C:\\Program Files", "\\Apps"},
      {"Path=Tools", "C:\\Program Files", "C:\\Program Files\\Tools"},
      {"Path=Tools", "C:\\PF\\", "C:\\PF\\Tools"},
      {"Path=.\\Tools", "C:\\Program Files", "Tools"},
      {"Path", "C:\\Program Files", "C:\\Program Files\\"},
      {"Path=\"C:\\My Apps\"", "C:\\Program Files", "C:\\My Apps"},
      {"Path=\"Tools\"", "C:\\Program Files", "C:\\Program Files\\Tools"},
      {"Path=Tools", "", "Tools"},
      {"Path=D:", "C:\\Program Files", "D:"},
      {"Path=" + std::string(2000, 'p'), "C:\\PF", "C:\\PF\\" + std::string(1017, 'p')},
  };
  for (const auto& c : cases) {
    ResetSession();
    host.programFiles = c.programFiles;
    RunScriptPass(nullptr, c.script.c_str(), kPassDialog);
    EXPECT_EQ(host.calls,
              std::vector<std::string>{"destination " + c.destination + " | " + c.destination})
        << c.script;
    EXPECT_EQ(g_session.scriptPath, c.destination) << c.script;
  }
  ResetSession();
}

TEST(RunScriptPass, SavePathTakesTheRememberedFolderForTheScriptsPath) {
  // With or without SavePath, scriptPath keeps the folder from the script; the remembered one must
  // not leak into it.
  for (bool savePath : {false, true}) {
    ResetSession();
    host.savedPaths["C%%Apps%Tool"] = "D:\\Elsewhere";
    std::string script = std::string(savePath ? "SavePath\n" : "") + "Path=C:\\Apps\\Tool";
    RunAllPasses(script);
    EXPECT_EQ(g_session.savePath, savePath);
    EXPECT_STREQ(g_session.scriptPath, "C:\\Apps\\Tool");
  }
  // SavePath acts in the early pass, so it counts wherever it stands.
  ResetSession();
  host.savedPaths["C%%Apps%Tool"] = "D:\\Elsewhere";
  EXPECT_EQ(RunAllPasses("Path=C:\\Apps\\Tool\nSavePath"),
            std::vector<std::string>{"dialog: destination D:\\Elsewhere | C:\\Apps\\Tool"});
  ResetSession();
}

TEST(RunScriptPass, SilentAndOverwriteTakeTheLastLineInEveryPass) {
  const struct {
    std::string script;
    int startSilent;
    int silent;
    bool overwriteAll, skipAll;
  } cases[] = {
      {"Silent", 0, 2, false, false},
      {"Silent=x", 0, 2, false, false},
      {"Silent=1\nSilent=0", 0, 1, false, false},
      {"Silent=0", 1, 1, false, false},
      {"Silent=3\nSilent=0", 0, 0, false, false},
      {"Silent=9", 0, 9, false, false},
      {"Overwrite", 0, 0, true, false},
      {"Overwrite=1", 0, 0, true, false},
      {"Overwrite=2", 0, 0, false, true},
      {"Overwrite=2\nOverwrite=0", 0, 0, false, false},
      {"Overwrite=2\nOverwrite=3", 0, 0, false, true},
      {"Overwrite=3", 0, 0, false, false},
  };
  for (const auto& c : cases) {
    for (ScriptPass pass : kAllPasses) {
      ResetSession();
      g_session.silentMode = c.startSilent;
      RunScriptPass(nullptr, c.script.c_str(), pass);
      EXPECT_EQ(g_session.silentMode, c.silent) << c.script << " in pass " << PassName(pass);
      EXPECT_EQ(g_frontEnd.overwriteAll, c.overwriteAll)
          << c.script << " in pass " << PassName(pass);
      EXPECT_EQ(g_frontEnd.skipAll, c.skipAll) << c.script << " in pass " << PassName(pass);
    }
  }
  // TempMode starts without asking (level 2, set in the early pass) unless a
  // Silent line says otherwise; it never lowers a level already set.
  const struct {
    const char* script;
    int silent;
  } temp[] = {{"TempMode", 2},
              {"TempMode\nSilent=0", 0},
              {"Silent=5\nTempMode", 5},
              {"Silent=1\nTempMode", 1}};
  for (const auto& c : temp) {
    ResetSession();
    RunAllPasses(c.script);
    EXPECT_EQ(g_session.silentMode, c.silent) << c.script;
    EXPECT_TRUE(g_session.tempMode) << c.script;
  }
  ResetSession();
}

TEST(RunScriptPass, DialogTextFromValuesAndBlocks) {
  // Pieces are joined by "<br>", with none before the first. A block keeps its final CR LF, so the
  // next piece follows as "second\r\n<br>third".
  const struct {
    std::string script, text;
  } cases[] = {
      {"Text=a\nText=b", "a<br>b"},
      {"Text\n{\nline one   \nline two\n}", "line one\r\nline two\r\n"},
      {"Text=<b>first</b>\nText\n{\nsecond\n}\nText=third", "<b>first</b><br>second\r\n<br>third"},
      {"Text=", ""},
      // No closing brace: the block is the rest of the comment.
      {"Text\n{\nrest\nof it", "rest\r\nof it\r\n"},
  };
  for (const auto& c : cases) {
    ResetSession();
    RunScriptPass(nullptr, c.script.c_str(), kPassDialog);
    // "Text=" still creates a text, an empty one, so null means that the script has no Text line.
    ASSERT_NE(g_session.dialogText, nullptr) << c.script;
    EXPECT_EQ(std::string(g_session.dialogText), c.text) << c.script;
    for (ScriptPass pass : kAllPasses) {
      if (pass == kPassDialog) continue;
      MemFree(g_session.dialogText);
      // Cleared after freeing, so that a pointer found below can only come from the pass under
      // test and the next round does not free the old one again.
      g_session.dialogText = nullptr;
      RunScriptPass(nullptr, c.script.c_str(), pass);
      EXPECT_EQ(g_session.dialogText, nullptr) << c.script << " in pass " << PassName(pass);
    }
  }
  ResetSession();
}

TEST(RunScriptPass, ABlockLineThatReadsLikeACommandActsAsOne) {
  ResetSession();
  // Reading the block does not move the pass beyond it. Its lines are then read as script lines as
  // well, so "Silent" ends up in the text and also sets level 2.
  RunScriptPass(nullptr, "Text\n{\nSilent\n}", kPassDialog);
  EXPECT_EQ(g_session.silentMode, 2);
  EXPECT_STREQ(g_session.dialogText, "Silent\r\n");
  ResetSession();
}

TEST(RunScriptPass, LicenseTextAndTitle) {
  // A later License replaces the earlier text, where Text lines add up, but each title is still
  // set in turn. A title without a block gives an empty text rather than null, and License without
  // a value sets no title.
  const struct {
    std::string script;
    const char* text;  // null: no licence
    std::vector<std::string> calls;
  } cases[] = {
      {"License=Terms of use\n{\nRead me.\n}\nSilent=0", "Read me.\r\n", {"title Terms of use"}},
      {"License\n{\nA\n}", "A\r\n", {}},
      {"License=Only a title", "", {"title Only a title"}},
      {"License=1\n{\nfirst\n}\nLicense=2\n{\nsecond\n}", "second\r\n", {"title 1", "title 2"}},
      {"Text=no licence", nullptr, {}},
  };
  for (const auto& c : cases) {
    ResetSession();
    RunScriptPass(nullptr, c.script.c_str(), kPassLicense);
    EXPECT_EQ(host.calls, c.calls) << c.script;
    // Null and empty are different results here, so null is checked before the text is used as a
    // string.
    if (!c.text) {
      EXPECT_EQ(g_session.licenseText, nullptr) << c.script;
      continue;
    }
    ASSERT_NE(g_session.licenseText, nullptr) << c.script;
    EXPECT_EQ(std::string(g_session.licenseText), c.text) << c.script;
  }
  ResetSession();
}

TEST(RunScriptPass, TempModeQuestion) {
  // The folder is chosen before the question is asked. A silent start from the command line
  // suppresses the question, so even a "no" from the host has no effect there.
  const struct {
    const char* script;
    bool fromCommandLine;
    bool yes;
    std::vector<std::string> calls;
  } cases[] = {
      {"TempMode=Go?@Setup", false, true, {"temp folder", "ask Go? | Setup"}},
      {"TempMode=Go?@Setup", false, false, {"temp folder", "ask Go? | Setup", "end dialog"}},
      {"TempMode=Go?@Setup", true, false, {"temp folder"}},
      {"TempMode", false, false, {"temp folder"}},
  };
  for (const auto& c : cases) {
    ResetSession();
    g_session.silentFromCommandLine = c.fromCommandLine;
    host.answerYes = c.yes;
    // tempMode is set in the early pass; the folder and the question wait for their own pass.
    RunScriptPass(nullptr, c.script, kPassEarly);
    EXPECT_TRUE(g_session.tempMode);
    RunScriptPass(nullptr, c.script, kPassTempFolder);
    EXPECT_EQ(host.calls, c.calls) << c.script;
    // Only a "no" adds "end dialog" as a third call, so the number of expected calls tells whether
    // the user declined.
    const bool declined = c.calls.size() == 3;
    EXPECT_EQ(g_session.tempDeclined, declined) << c.script;
    EXPECT_EQ(g_run.cancelState, declined ? 1 : 0) << c.script;
  }
  // The title is cut at 511 characters.
  ResetSession();
  std::string script = "TempMode=Q@" + std::string(600, 't');
  RunScriptPass(nullptr, script.c_str(), kPassTempFolder);
  // Entry 0 is the folder call. at() throws if no question was asked, instead of reading past the
  // end.
  EXPECT_EQ(host.calls.at(1), "ask Q | " + std::string(511, 't'));
  ResetSession();
}

TEST(RunScriptPass, CommentsThatAreNoScript) {
  // A UTF-16 comment as bytes: every second byte is zero, so the text ends
  // after its first character.
  const char utf16[] = "P\0a\0t\0h\0=\0C\0:\0\0";
  ResetSession();
  // The explicit length keeps the zero bytes in the string, but c_str() hands the script over as
  // plain "P", which is no command.
  EXPECT_TRUE(RunAllPasses(std::string(utf16, sizeof utf16 - 1)).empty());
  RunScriptPass(nullptr, nullptr, kPassDialog);
  EXPECT_TRUE(host.calls.empty());

  // Binary garbage of every byte value, with line ends, quotes, equals signs
  // and braces in it, through every pass: no overrun (the sanitizer build
  // checks), no hang, and any texts collected are bounded.
  u32 seed = 1;
  // The generator starts from a fixed seed, so a failing round can be repeated with the same
  // bytes.
  for (int round = 0; round < 200; round++) {
    ResetSession();
    std::string text;
    // Sizes grow by 97 and wrap: round 92 gives 8,925 bytes, round 93 only 22.
    const usize size = static_cast<usize>(round) * 97 % 9000 + 1;
    for (usize i = 0; i < size; i++) {
      seed = seed * 1103515245 + 12345;
      u8 b = static_cast<u8>(seed >> 16);
      // Multiples of 7 turn into one of the seven characters that matter to the parser, so they
      // appear far more often than by chance. For example, 14 / 7 % 7 is 2, the carriage return.
      if (b % 7 == 0) b = "=\n\r\",{}"[b / 7 % 7];
      text += static_cast<char>(b ? b : 1);
    }
    // Two rounds in three start with a command that reads a block, so the garbage also goes
    // through ReadTextBlock.
    if (round % 3 == 0) text = "Text\n" + text;
    if (round % 3 == 1) text = "License=x\n" + text;
    RunAllPasses(text);
    // Strictly less, which leaves room for the terminator within the block size.
    if (g_session.licenseText) EXPECT_LT(std::strlen(g_session.licenseText), kTextBlockSize);
  }
  ResetSession();
}

TEST(SavedPathValueName, SeparatorsAndColonsBecomePercentSigns) {
  char name[kPathCapacity];
  // Each colon or separator becomes one percent sign, so the colon and backslash after the drive
  // letter give two. Forward slashes count as well.
  SavedPathValueName("C:\\Apps\\Tool", name);
  EXPECT_STREQ(name, "C%%Apps%Tool");
  SavedPathValueName("\\\\server/share", name);
  EXPECT_STREQ(name, "%%server%share");
}

}  // namespace
