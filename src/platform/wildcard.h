// Wildcard masks ('*' any run, '?' one byte) and the choice of archived names
// to extract.
#pragma once
#include "platform/types.h"

struct TextList;

// '*' or '?' in the wide form when that is given and not empty, else in the
// narrow form (null counts as none); byte-wise.
bool HasWildcards(const char* narrow, const wchar16* wide);

// Whole-name match, letter case folded byte by byte. Besides the usual rules:
// - a '.' of the mask also matches the end of the name ("abc.*" matches
//   "abc");
// - after '*', "*.*" and "*" match anything, "*." a name with no dot (or a
//   single dot at its end), and a '*' followed by '.' starts matching at the
//   name's first dot: "*.txt" matches "a.b.txt".
// Takes time proportional to the mask length times the name length; a name
// longer than a path buffer holds never matches.
bool WildcardMatch(const char* mask, const char* name);

// Whether an archived path is selected by a mask: the mask names the path or
// a folder above it; or the mask's folder has wildcards and the whole path
// matches it; or the folders agree (a mask with wildcards also takes names
// in subfolders of its folder) and the name parts match. Names whose name
// part starts with "__kez_" in any letter case are taken only by a mask that
// names them exactly.
bool PathMatches(const char* mask, const char* name);

// The 1-based position of the first mask in the list that takes the name,
// with exactMatch (optional) telling whether that mask is the name itself;
// 0 when none does, or when the name is too long for a path buffer (either
// form). Rewinds the list's reading position.
int SelectName(TextList& masks, const char* name, const wchar16* wideName, bool* exactMatch);
