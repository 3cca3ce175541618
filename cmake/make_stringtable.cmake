# Writes the STRINGTABLE of the module from the X-macro list in ui/messages.h.
# In C an embedded quote is \", in a resource script it is "".
file(READ "${IN}" text)
string(REGEX REPLACE "\\\\\n" " " text "${text}")  # join continued lines
set(literal "\"([^\"\\\\]|\\\\.)*\"")
string(REGEX MATCHALL "X\\([0-9]+, *[A-Za-z0-9_]+, *(${literal} *)+\\)" entries "${text}")
set(out "// Generated from ui/messages.h; do not edit.\nSTRINGTABLE\nBEGIN\n")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^X\\(([0-9]+), *[A-Za-z0-9_]+, *(.*)\\)$" _ "${entry}")
  set(id "${CMAKE_MATCH_1}")
  set(body "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\" +\"" "" body "${body}")  # adjacent literals become one
  string(REGEX REPLACE " +$" "" body "${body}")
  string(REPLACE "\\\"" "\"\"" body "${body}")
  string(APPEND out "  ${id}, ${body}\n")
endforeach()
string(APPEND out "END\n")
file(WRITE "${OUT}" "${out}")
