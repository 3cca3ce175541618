// File names of the volumes of a multi-volume archive. Only the name part
// changes: the folder (and its digits, and a drive letter) stay as they are.
#pragma once
#include "platform/types.h"

// Turns the name of one volume into the name of the next, in place. An
// extension "exe", "sfx", an empty or a missing one becomes "kez" first.
// Old style numbers the extension: "a.kez" -> "a.k00" -> "a.k01" ... "a.k99"
// -> "a.l00" (the first extension character takes the carry as a byte, and
// '9' there becomes 'A'). New style counts the volume number inside the name:
// "a.part1.exe" -> "a.part2.kez", "a.part99.kez" -> "a.part100.kez".
// The name grows by at most five characters; false, with the name unchanged,
// when the path buffer could not hold that.
bool AdvanceVolumeName(char* name, bool oldStyle);

// The digit of the name part that counts the volumes in the new style: the
// last digit, unless the dot-separated segment of the name part in front of
// its digit run holds another digit after the name part's first '.' (then
// that one: "arc.part1x2.kez" counts at '1'). Without any digit, the first
// character of the name part.
char* VolumeNumberDigit(const char* name);
