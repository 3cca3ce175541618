#include "ui/html_text.h"

#include "platform/memory.h"
#include "platform/strings.h"
#include "ui/report.h"

namespace {

const char kPlainStyle[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const char kUtf8Head[] =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

int FoldAscii(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// text starts with the lower-case ASCII word, in any case; never reads past
// text's terminator.
bool StartsWithNoCase(const char* text, const char* word) {
  for (; *word; text++, word++)
    if (FoldAscii(static_cast<u8>(*text)) != *word) return false;
  return true;
}

char* NewText(usize size) {
  char* p = static_cast<char*>(MemAlloc(size));
  if (!p) ReportMemoryError();
  return p;
}

// After the '>' that closes the tag at p, or at the terminator.
const char* SkipTag(const char* p) {
  while (*p && *p != '>') p++;
  return *p ? p + 1 : p;
}

}  // namespace

bool IsHtmlText(const char* text) {
  for (const char* p = text; *p; p++) {
    if (p[0] != '<' || p[1] != '/') continue;
    for (int i = 2; i < 20 && p[i]; i++)
      if (p[i] == '>') return true;
  }
  return false;
}

void PlainToHtml(char* text) {
  // The text moves to the buffer's far end and is read from there: the
  // output, at most 6 bytes per input byte after the style, never catches up.
  const usize length = StrLen(text);
  const usize size = HtmlBufferSize(length);
  char* in = text + size - length - 1;
  MemMove(in, text, length + 1);
  char* out = StrCopy(text, kPlainStyle);
  const char* start = in;
  while (*in) {
    if (in[0] == '\r' && in[1] == '\n' && in[2] == '\r' && in[3] == '\n') {
      in += 2;
      while (in[0] == '\r' && in[1] == '\n') {
        out = StrCopy(out, "<br>");
        in += 2;
      }
      continue;
    }
    if (*in == ' ' && in > start && in[-1] == ' ') {
      out = StrCopy(out, "&nbsp;");
      in++;
      continue;
    }
    *out++ = *in++;
  }
  *out = 0;
}

char* BuildHtmlDocument(const char* text, bool utf8) {
  const char* body = text;
  while (*body == ' ') body++;
  const bool ownTag = StartsWithNoCase(body, "<html>");
  body = ownTag ? body + 6 : text;
  // Room for the head, the closing tag and PlainToHtml's growth.
  char* doc = NewText(HtmlBufferSize(StrLen(body) + sizeof kUtf8Head + 16));
  char* end = StrCopy(doc, "<html>");
  if (utf8) end = StrCopy(end, kUtf8Head);
  end = StrCopy(end, body);
  if (!ownTag) StrCopy(end, "</html>");
  if (!IsHtmlText(text)) PlainToHtml(doc);
  return doc;
}

char* HtmlToPlain(const char* text) {
  const bool html = IsHtmlText(text);
  char* plain = NewText(StrLen(text) + 1);
  char* out = plain;
  for (const char* p = text; *p;) {
    if (*p == '<') {
      if (StartsWithNoCase(p, "<br>")) {
        out = StrCopy(out, "\r\n");
      } else if (StartsWithNoCase(p, "</p>")) {
        out = StrCopy(out, "\r\n\r\n");
      } else if (StartsWithNoCase(p, "<style>")) {
        while (*p && !StartsWithNoCase(p, "</style>")) p++;
      }
      p = SkipTag(p);
      continue;
    }
    char c = *p++;
    if (html) {
      if (c == '\r' || c == '\n') c = ' ';
      if (c == '&') {
        int i = 0;
        while (i < 20 && p[i] && p[i] != ';') i++;
        if (i < 20 && p[i] == ';') {
          p += i + 1;
          continue;
        }
      }
    }
    if (c == ' ' && out > plain && out[-1] == ' ') continue;
    *out++ = c;
  }
  *out = 0;
  return plain;
}
