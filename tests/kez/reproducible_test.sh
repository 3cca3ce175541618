#!/usr/bin/env bash
# The same inputs and options give the same archive bytes: the tree is made
# twice, in two folders, its files created in opposite orders (so that the
# folders list them differently) and the comment file touched at different
# times, and every archive is compared byte for byte. SOURCE_DATE_EPOCH
# gives the comment's time; without it that time is the comment file's.
# Usage: reproducible_test.sh KEZ WORKDIR [MODULE]
set -u
kez=$(realpath "$1")
work=$2
module=$(realpath -m "${3:-none}")
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

names="a.txt b.bin sub/c.txt sub/deeper/d.txt z.txt"
make_tree() {  # FOLDER ORDER...
  local folder=$1
  shift
  mkdir -p "$folder/tree/sub/deeper"
  for n; do
    python3 -c "
import random, sys
r = random.Random(sys.argv[1])
words = [bytes(r.choice(b'abcdefgh ') for _ in range(r.randint(2, 8))) for _ in range(300)]
sys.stdout.buffer.write(b' '.join(r.choice(words) for _ in range(40000)))" "$n" > "$folder/tree/$n"
    touch -d '2024-05-06 07:08:09.123456789' "$folder/tree/$n"
  done
  touch -d '2024-01-02 03:04:05' "$folder/tree/sub/deeper" "$folder/tree/sub" "$folder/tree"
  printf 'Title=Same\r\n' > "$folder/comment.txt"
}
# shellcheck disable=SC2086
make_tree one $names
# shellcheck disable=SC2086
make_tree two $(echo $names | tr ' ' '\n' | sort -r)
touch -d '2020-01-01' one/comment.txt
touch -d '2023-06-07' two/comment.txt

cases=("-m3" "-m5 -s" "-m5 -m ppm" "-m1 -v 20k" "-m0" "-m3 --no-filters")
[ -f "$module" ] && cases+=("sfx")
export SOURCE_DATE_EPOCH=1700000000
for c in "${cases[@]}"; do
  for d in one two; do
    rm -rf "$d/out" && mkdir "$d/out"
    if [ "$c" = sfx ]; then
      (cd "$d" && "$kez" sfx --module "$module" -z comment.txt out/set.exe tree > /dev/null) ||
        fail "$d: kez sfx failed"
    else
      # shellcheck disable=SC2086
      (cd "$d" && "$kez" a $c -z comment.txt out/set.kez tree > /dev/null) || fail "$d: kez a $c failed"
    fi
  done
  diff <(cd one/out && ls) <(cd two/out && ls) > /dev/null || fail "$c: different volumes"
  for f in one/out/*; do
    cmp -s "$f" "two/out/${f#one/out/}" || fail "$c: ${f#one/out/} differs between the two builds"
  done
done

# Without SOURCE_DATE_EPOCH the comment keeps its file's time, which differs.
unset SOURCE_DATE_EPOCH
for d in one two; do (cd "$d" && "$kez" a -f -z comment.txt out/plain.kez tree > /dev/null); done
cmp -s one/out/plain.kez two/out/plain.kez && fail "the comment's time does not come from its file"

[ $failures -eq 0 ] && echo "kez builds the same archives twice: ${#cases[@]} cases"
exit $((failures > 0))
