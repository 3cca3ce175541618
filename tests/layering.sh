#!/usr/bin/env bash
# Checks every #include under src/ and pack/ against the folder rules of
# src/README.md. Prints each violation as file:line and fails if any.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2

# allowed[folder] = space-separated include prefixes ("<" = system headers).
declare -A allowed=(
  [platform]="platform/ ui/"
  [platform/win32]="platform/ ui/ <"
  [platform/posix]="platform/ ui/ <"
  [crypto]="platform/ crypto/"
  [archive]="platform/ crypto/ archive/ ui/"
  [unpack]="platform/ crypto/ archive/ unpack/ ui/"
  [extract]="platform/ crypto/ archive/ unpack/ extract/ ui/"
  [ui]="platform/ ui/"
  [ui/win32]="platform/ crypto/ archive/ unpack/ extract/ ui/ driver/ <"
  [ui/console]="platform/ crypto/ archive/ unpack/ extract/ ui/ <"
  [ui/quiet]="platform/ ui/ <"
  [driver]="platform/ crypto/ archive/ unpack/ extract/ ui/ driver/"
  [pack]="platform/ crypto/ archive/ unpack/ ui/ pack/ <"
)

status=0
while IFS= read -r file; do
  dir=$(dirname "${file#src/}")
  [ "${file#pack/}" != "$file" ] && dir=pack
  rules=${allowed[$dir]-}
  if [ -z "$rules" ]; then
    echo "$file: folder '$dir' has no rule in tests/layering.sh"
    status=1
    continue
  fi
  # Windows-only driver files may also use Windows headers.
  case "$file" in src/driver/*_win32.cpp | src/driver/*_win32.h) rules="$rules <" ;; esac
  while IFS=: read -r line inc; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*//' <<<"$inc")
    ok=0
    for prefix in $rules; do
      if [ "$prefix" = "<" ]; then
        [ "${target:0:1}" = "<" ] && ok=1
      else
        [ "${target:0:$((${#prefix} + 1))}" = "\"$prefix" ] && ok=1
      fi
    done
    # System halves and front ends are reachable only from inside themselves.
    case "$target" in
      \"ui/win32/* | \"ui/console/* | \"ui/quiet/* | \"platform/win32/* | \"platform/posix/*)
        [ "${target:1:$((${#dir} + 1))}" = "$dir/" ] || ok=0 ;;
    esac
    if [ $ok -eq 0 ]; then
      echo "$file:$line: $dir may not include $target"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" | sed -E 's/^([0-9]+):/\1:/')
done < <(find src pack -name '*.h' -o -name '*.cpp' | sort)

[ $status -eq 0 ] && echo "layering: every include follows src/README.md"
exit $status
