// The markup of the dialogs' texts: the document the browser gets, and the
// plain text of the fallback.
#include <gtest/gtest.h>

#include <string>

#include "platform/memory.h"
#include "ui/html_text.h"
#include "ui/messages.h"

namespace {

// PlainToHtml puts this block ahead of its result. Its closing tag also makes a text that starts
// with it count as markup when HtmlToPlain reads it back.
const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kHead =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

// PlainToHtml rewrites the text in place, so the buffer must have its grown size beforehand.
// Returning through c_str() drops the unused zeros at its end.
std::string ToHtml(const std::string& text) {
  std::string buffer(HtmlBufferSize(text.size()), '\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  PlainToHtml(buffer.data());
  return buffer.c_str();
}

// HtmlToPlain hands over a buffer that the caller must release with MemFree, so the text is copied
// out first.
std::string ToPlain(const std::string& text) {
  char* plain = HtmlToPlain(text.c_str());
  std::string result = plain;
  MemFree(plain);
  return result;
}

std::string Document(const std::string& text, bool utf8) {
  char* doc = BuildHtmlDocument(text.c_str(), utf8);
  std::string result = doc;
  MemFree(doc);
  return result;
}

TEST(IsHtmlText, AClosingTagWithinReach) {
  const struct {
    const char* text;
    bool html;
  } cases[] = {
      {"<b>bold</b>", true},
      {"a </very-long-tag-nam>", true},    // '>' is the 18th character after "</"
      {"a </very-long-tag-name>", false},  // the 19th
      {"<p>open only", false},
      {"</", false},
      {"x </ y", false},
      {"", false},
      {"plain < and > apart</", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHtmlText(c.text), c.html) << c.text;
}

// The first blank of a run stays and each further one becomes &nbsp;. A single line end stays too,
// while a run of n gives n - 1 <br>: four give three. Markup characters are not escaped.
TEST(PlainToHtml, BlanksAndLineEnds) {
  const struct {
    std::string plain, html;
  } cases[] = {
      {"Hello\r\nworld\r\n\r\nBye", "Hello\r\nworld<br>Bye"},
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" lead", " lead"},
      {"a\r\n\r\n\r\n\r\nb", "a<br><br><br>b"},
      {"<b> & </b>", "<b> & </b>"},
      {"", ""},
      {"end\r\n", "end\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHtml(c.plain), kStyle + c.html) << c.plain;
  // The worst growth fits the buffer: a text of blanks only.
  std::string blanks(1000, ' ');
  // One blank stays and 999 grow to six characters each: 1 + 999 * 6 = 5995 after the style block.
  std::string expected = kStyle + " ";
  for (int i = 1; i < 1000; i++) expected += "&nbsp;";
  EXPECT_EQ(ToHtml(blanks), expected);
}

// A closing tag makes line ends turn into blanks and &amp; get decoded, which is why some cases
// end in a stray </b> or </i>. Tags and style blocks go either way. </p> gives two line ends, <p>
// none.
TEST(HtmlToPlain, TagsEntitiesAndBlanks) {
  const struct {
    std::string html, plain;
  } cases[] = {
      {kStyle + "Hello\r\nworld<br>Bye", "Hello world\r\nBye"},
      {kStyle + "a &nbsp;b", "a b"},
      {"<p>One</p><P>Two</P>", "One\r\n\r\nTwo\r\n\r\n"},
      {"a<BR>b<br/>c</b>", "a\r\nbc"},
      {"<style>p{x}</style>text</i>", "text"},
      {"<STYLE>never closed", ""},
      {"x &amp; y &copy z</b>", "x y &copy z"},
      {"unclosed <tag", "unclosed "},
      // Not markup: line ends and entities stay, blanks still join.
      {"a\r\n&amp;  b", "a\r\n&amp; b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToPlain(c.html), c.plain) << c.html;
}

TEST(HtmlToPlain, TheDefaultStartTextBecomesLinesWithBlankLinesBetween) {
  std::string text;
  // The message ids must be consecutive. The blank put before each message survives at the start
  // of its line.
  for (int id = kMsgStartText0; id <= kMsgStartText5; id++)
    text += std::string(" ") + EnglishMessage(id);
  EXPECT_EQ(ToPlain(text),
            " Press Install button to start extraction.\r\n\r\n Use Browse button to select the "
            "destination "
            "folder from the folders tree. It can be also entered manually.\r\n\r\n If the "
            "destination folder "
            "does not exist, it will be created automatically before extraction.");
}

// Markup gets no style block, and its own <HTML> tag is replaced, not doubled. Plain text goes
// through PlainToHtml first, which leaves the style block ahead of <html>.
TEST(BuildHtmlDocument, WhatTheBrowserGets) {
  const struct {
    std::string text;
    bool utf8;
    std::string document;
  } cases[] = {
      {"<b>Hi</b>", true, "<html>" + kHead + "<b>Hi</b></html>"},
      {"<b>Hi</b>", false, "<html><b>Hi</b></html>"},
      {"  <HTML><body>x</body></html>", true, "<html>" + kHead + "<body>x</body></html>"},
      {"Hello\r\nworld\r\n\r\nBye", false, kStyle + "<html>Hello\r\nworld<br>Bye</html>"},
      {"a  b", true, kStyle + "<html>" + kHead + "a &nbsp;b</html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Document(c.text, c.utf8), c.document) << c.text;
}

TEST(BuildHtmlDocument, APlainTextOfBlanksOnlyFits) {
  // The document is longer than the text; its buffer grows with it.
  std::string doc = Document(std::string(5000, ' '), true);
  EXPECT_EQ(doc.substr(0, kStyle.size()), kStyle);
  // The seven characters of the closing tag come last, so an intact end shows that nothing was cut
  // off.
  EXPECT_EQ(doc.substr(doc.size() - 7), "</html>");
}

}  // namespace
