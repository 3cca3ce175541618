#!/usr/bin/env bash
# Checks every #include under src/ and pack/ against the folder rules of
# src/README.md. Prints each violation as file:line and fails if any.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2

# allowed[folder] = space-separated include prefixes ("<" = system headers).
# A prefix may name one header ("archive/format.h").
declare -A allowed=(
  [platform]="platform/"
  [platform/win32]="platform/ <"
  [platform/posix]="platform/ <"
  [crypto]="platform/ crypto/"
  [archive]="platform/ crypto/ archive/ ui/"
  [unpack]="platform/ crypto/ archive/ unpack/ ui/"
  [extract]="platform/ crypto/ archive/ unpack/ extract/ ui/"
  [script]="platform/ crypto/ archive/format.h script/"
  [ui]="platform/ ui/"
  [ui/win32]="platform/ crypto/ archive/ unpack/ extract/ script/ ui/ module/install_controller.h <"
  [ui/console]="platform/ crypto/ archive/ unpack/ extract/ ui/ <"
  [ui/quiet]="platform/ ui/ <"
  [module]="platform/ crypto/ archive/ unpack/ extract/ script/ ui/ module/ <"
  [pack]="platform/ crypto/ archive/ unpack/ ui/ pack/ <"
)

# The headers of a system half or a front end that folders outside it may
# use: the module's DLL loading, and what the module's run sees of its
# front end.
declare -A shared=(
  [platform/win32/system_dlls.h]="module ui/win32"
  [ui/win32/front_end.h]="module"
  [ui/win32/dialog_ids.h]="module"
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
    # System halves and front ends are reachable only from inside themselves,
    # but for the headers listed in shared.
    case "$target" in
      \"ui/win32/* | \"ui/console/* | \"ui/quiet/* | \"platform/win32/* | \"platform/posix/*)
        header=${target:1}
        header=${header%\"*}
        if [ "${target:1:$((${#dir} + 1))}" != "$dir/" ] && [[ " ${shared[$header]-} " != *" $dir "* ]]; then
          ok=0
        fi ;;
    esac
    if [ $ok -eq 0 ]; then
      echo "$file:$line: $dir may not include $target"
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" | sed -E 's/^([0-9]+):/\1:/')
done < <(find src pack -name '*.h' -o -name '*.cpp' | sort)

[ $status -eq 0 ] && echo "layering: every include follows src/README.md"
exit $status
