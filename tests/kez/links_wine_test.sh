#!/usr/bin/env bash
# Installers under Wine in a destination that already holds links to folders
# outside it (by absolute and by relative Unix path): extraction passes over
# every entry on the way through one, with the message in the log and exit
# code 1, and "Delete" never removes or enters what a link leads to, for
# every form of mask. Wine shows a Unix link to a folder as a folder with the
# reparse-point attribute; a link to a file it shows as a plain file, which
# no Windows program can tell apart, so file links are not tested here.
# Usage: links_wine_test.sh KEZ MODULE WORKDIR. Exit 77: skipped.
set -u
. "$(dirname "$0")/wine_common.sh" "$@"
work=$3
rm -rf "$work" && mkdir -p "$work/in/app" "$work/in/sub" && cd "$work" && work=$PWD || exit 2
echo keep > in/app/keep.txt && echo evil > in/sub/evil.txt
mkdir -p in/app/sub && echo evil > in/app/sub/evil.txt
main="Tolvex self-extracting archive"

# What outside holds: names and contents.
snapshot() { (cd outside && find . -printf '%p\n' -type f -exec cat {} \; | sort); }
# fresh: an empty destination and the folders outside its links lead to.
fresh() {
  rm -rf dest outside && mkdir -p dest/app outside/dir/deeper outside/empty &&
    echo victim > outside/dir/victim.txt && echo deep > outside/dir/deeper/f.txt
}
# target ABS|REL LINK [FOLDER]: where LINK (below dest) is to point:
# outside/FOLDER (default dir).
target() {
  [ "$1" = abs ] && { echo "$work/outside/${3:-dir}"; return; }
  local slashes=${2//[^\/]/}
  echo "${slashes//\//../}../outside/${3:-dir}"
}

# extract NAME ABS|REL LINK: sub (first level), app/sub (below) or a file's
# own name is a link; the installer (Install pressed) reports it in the log,
# extracts the rest, and ends with 1 once its summary box and then Close are
# pressed.
extract() {
  local name=$1 kind=$2 link=$3
  fresh
  mkdir -p "dest/$(dirname "$link")"
  ln -s "$(target "$kind" "$link")" "dest/$link"
  local before
  before=$(snapshot)
  "$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$driver" \
    "start '$(win "$work/setup.exe")'" "wait-window '$main'" "press 1" "wait-window Error 20000" \
    "press 1" "wait-window '$main'" "wait-text 103 '$(echo "$link" | tr / '\\') is a symbolic link: not followed'" \
    "press 1" "expect-exit 1" > "$work/$name.log" 2>&1 ||
    fail "$name: $(grep -m1 'driver: FAILED' "$work/$name.log" || tail -n 3 "$work/$name.log")"
  [ "$before" = "$(snapshot)" ] || fail "$name: outside changed: $(snapshot | tr '\n' ' ')"
  [ "$(cat dest/app/keep.txt 2> /dev/null)" = keep ] || fail "$name: keep.txt not extracted"
}
"$kez" sfx -f --module "$module" "$work/setup.exe" in/app in/sub > /dev/null || exit 2
#       name               kind  link
extract folder_abs_top     abs   sub
extract folder_rel_top     rel   sub
extract folder_abs_below   abs   app/sub
extract folder_rel_below   rel   app/sub
# A link where a file of the archive goes.
extract file_abs_itself    abs   app/sub/evil.txt
extract file_rel_itself    rel   app/sub/evil.txt

# delete NAME ABS|REL MASK: dest holds lnkdir and lnkempty (links to a full
# and to an empty folder outside), a real folder with a link to outside two
# levels down, and a file; MASK removes what matches of the real ones and
# nothing the links lead to.
delete() {
  local name=$1 kind=$2 mask=$3
  fresh
  ln -s "$(target "$kind" lnkdir)" dest/lnkdir
  ln -s "$(target "$kind" lnkempty empty)" dest/lnkempty
  mkdir -p dest/lnkreal/deeper && echo r > dest/lnkreal/r.txt && echo p > dest/lnkplain.txt
  ln -s "$(target "$kind" lnkreal/deeper/inner)" dest/lnkreal/deeper/inner
  local before
  before=$(snapshot)
  printf 'Silent=1\nDelete=%s\n' "$mask" > "$work/$name.script"
  "$kez" sfx -f --module "$module" -z "$work/$name.script" "$work/$name.exe" in/app > /dev/null ||
    { fail "$name: kez sfx: exit $?"; return; }
  "$root/scripts/wine-run" --timeout 120 --cwd "$work/dest" -- "$work/$name.exe" > "$work/$name.log" 2>&1 ||
    fail "$name: exit $(tail -n 1 "$work/$name.log")"
  [ "$before" = "$(snapshot)" ] || fail "$name: outside changed: $(snapshot | tr '\n' ' ')"
  [ -d outside/empty ] || fail "$name: the empty folder outside is gone"
  # Under Wine the link inside lnkreal stays (see RemoveLink), so the folder
  # moves aside to be removed at the restart.
  local gone
  case $mask in lnkdir*) gone= ;; lnkreal) gone=lnkreal ;; *) gone='lnkreal lnkplain.txt' ;; esac
  for entry in $gone; do [ ! -e "dest/$entry" ] || fail "$name: $entry is left"; done
  [ "$(cat dest/app/keep.txt 2> /dev/null)" = keep ] || fail "$name: nothing extracted"
}
for kind in abs rel; do
  delete "delete_folder_$kind" $kind 'lnkdir'
  delete "delete_star_$kind" $kind '*'
  delete "delete_star_dot_star_$kind" $kind '*.*'
  delete "delete_prefix_$kind" $kind 'lnk*'
  delete "delete_inside_$kind" $kind 'lnkdir\\*.*'
  delete "delete_real_folder_$kind" $kind 'lnkreal'
done

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
