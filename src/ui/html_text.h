// The texts of the start and licence dialogs are markup for the browser
// control; plain text is turned into simple markup first, and where no
// browser can be used the markup is turned back into plain text for an edit
// control. Pure text work: no window, no system call.
#pragma once
#include "platform/types.h"

// A closing tag: "</" with a '>' among the 18 characters after it.
bool IsHtmlText(const char* text);

// The buffer PlainToHtml needs for a text of length bytes.
inline usize HtmlBufferSize(usize length) { return 6 * length + 256; }

// In place, in a buffer of HtmlBufferSize(StrLen(text)) bytes or more: a
// style element for the body's font first; a blank after a blank becomes
// "&nbsp;"; a run of k >= 2 CR LF pairs becomes k - 1 "<br>". Nothing else
// is escaped: '<' and '&' stay markup.
void PlainToHtml(char* text);

// The document handed to the browser: "<html>", with utf8 a head declaring
// the UTF-8 character set, then the text (after its own "<html>" tag when
// it starts with one, else followed by "</html>"); a text that is not
// markup goes through PlainToHtml as a whole. A new MemAlloc buffer.
char* BuildHtmlDocument(const char* text, bool utf8);

// The markup as plain text for an edit control, in a new MemAlloc buffer of
// the text's length + 1: tags dropped ("<br>" a line end, "</p>" two, style
// elements with their contents), runs of blanks one blank; in markup also
// line ends become blanks and entities are dropped.
char* HtmlToPlain(const char* text);
