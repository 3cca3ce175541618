#include "script/script.h"

#include "platform/charset.h"
#include "platform/memory.h"
#include "platform/reporting.h"
#include "platform/strings.h"

namespace {

char* NewBuffer(usize size) {
  char* p = static_cast<char*>(MemAlloc(size));
  if (!p) OutOfMemory();
  return p;
}

}  // namespace

const char* ReadScriptLine(const char* pos, char* key, char* value, bool* hasValue) {
  if (hasValue) *hasValue = false;
  if (!pos || !*pos) return nullptr;
  usize n = 0;
  isize equals = -1;
  for (;; pos++) {
    char c = *pos;
    if (c == 0) break;
    if (c == '\n') {
      pos++;
      break;
    }
    if (c == '\r') {
      pos++;
      if (*pos) pos++;
      break;
    }
    if (c == '=' && value && equals < 0) {
      equals = static_cast<isize>(n);
      continue;
    }
    // Past the buffer the line is read to its end but no longer kept.
    if (n < kScriptLineSize - 1) key[n++] = c;
  }
  key[n] = 0;
  if (value) {
    value[0] = 0;
    if (equals >= 0) {
      *hasValue = true;
      // A value too long for the buffer once expanded is kept as written.
      if (!ExpandEnvironment(key + equals, value)) StrCopy(value, key + equals);
      key[equals] = 0;
    }
  }
  return pos;
}

const char* SplitScriptField(const char* pos, char* field) {
  field[0] = 0;
  if (!pos || !*pos) return nullptr;
  const char* start = pos;
  char* out = field;
  char* const last = field + kScriptLineSize - 1;
  bool quoted = false;
  for (;;) {
    char c = *pos;
    if (c == 0) break;
    if (c == '"') {
      if (pos[1] == '"' && (quoted || pos != start || (pos[2] != ',' && pos[2] != 0))) {
        if (out < last) *out++ = '"';
        pos += 2;
        continue;
      }
      pos++;
      // Only a quote with a partner further on opens.
      if (quoted || StrFindChar(pos, '"')) {
        quoted = !quoted;
        continue;
      }
    } else if (c == ',' && !quoted) {
      *out = 0;
      pos++;
      while (*pos == ' ' || *pos == '\t') pos++;
      return pos;
    } else {
      pos++;
    }
    if (out < last) *out++ = c;
  }
  *out = 0;
  return pos;
}

char* ReadTextBlock(const char* pos) {
  char* block = NewBuffer(kTextBlockSize);
  char* line = NewBuffer(kScriptLineSize);
  usize length = 0;
  block[0] = 0;
  while ((pos = ReadScriptLine(pos, line, nullptr, nullptr)) != nullptr) {
    if (line[0] == '{' && length == 0) continue;
    if (line[0] == '}') break;
    usize n = StrLen(line);
    while (n > 0 && line[n - 1] == ' ') n--;
    if (length + n + 2 > kTextBlockSize - 1) break;
    MemCopy(block + length, line, n);
    length += n;
    block[length++] = '\r';
    block[length++] = '\n';
    block[length] = 0;
  }
  MemFree(line);
  return block;
}

void UnescapeQuestion(char* text) {
  char* out = text;
  while (*text) {
    if (text[0] == '\\' && (text[1] == 'n' || text[1] == '\\')) {
      *out++ = text[1] == 'n' ? '\n' : '\\';
      text += 2;
      continue;
    }
    // The trail byte of a double-byte character may be 0x5C, the backslash.
    for (const char* next = NextChar(text); text < next;) *out++ = *text++;
  }
  *out = 0;
}
