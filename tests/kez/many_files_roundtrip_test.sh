#!/usr/bin/env bash
# Many small and mixed files through the levels that rewind the encoder most
# (-m4 and -m5 take back every file they store and switch coders within a
# stream), solid and not: kez a must end without a signal, and kez t and
# kez x must give the tree back. The files are drawn afresh from a seed
# (TVX_SEED, printed): text, source-like lines, noise that is stored, empty
# and 1-byte files, copies of earlier files, and a few files larger than
# the rest.
# Usage: many_files_roundtrip_test.sh KEZ WORKDIR [REPRO_DIR]
# With REPRO_DIR, the unpacked docs-2500 reproducer at -m4 -s and -m5 -s
# instead (skipped, exit 77, when it is absent).
set -u
kez=$(realpath "$1")
work=$2
repro=${3:-}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# kez a, t, x of folder $1 with the options that follow; a signal is a fault
# of its own (exit status above 128).
round_trip() {
  local src=$1 tag
  shift
  tag="$*"
  rm -f out.kez
  "$kez" a "$@" out.kez "$src" > a.log 2>&1
  local rc=$?
  if [ $rc -gt 128 ]; then fail "$tag: kez a ended on signal $((rc - 128))"; return; fi
  [ $rc -eq 0 ] || { fail "$tag: kez a exit $rc: $(tail -3 a.log)"; return; }
  ls out.kez.kez-tmp* > /dev/null 2>&1 && fail "$tag: a temporary file is left"
  "$kez" t out.kez > t.log 2>&1 || fail "$tag: kez t exit $?: $(tail -3 t.log)"
  rm -rf x
  "$kez" x -o x out.kez > x.log 2>&1 || fail "$tag: kez x exit $?: $(tail -3 x.log)"
  diff -r "$src" "x/$src" > /dev/null || fail "$tag: extracted tree differs: $(diff -rq "$src" "x/$src" | head -3)"
}

if [ -n "$repro" ]; then
  [ -f "$repro/docs-2500.tar.xz" ] || { echo "SKIP: no $repro/docs-2500.tar.xz"; exit 77; }
  mkdir docs && tar -xJf "$repro/docs-2500.tar.xz" -C docs || exit 2
  round_trip docs -m4 -s
  round_trip docs -m5 -s
else
  seed=${TVX_SEED:-$RANDOM}
  echo "seed $seed"
  python3 - "$seed" <<'PY' || exit 2
import os, random, sys
rng = random.Random(int(sys.argv[1]))
words = ["window ", "the ", "copyright ", "license ", "file ", "of ", "and ", "stream\n",
         "int ", "return ", "(void);\n", "{\n", "}\n", "# ", "Permission "]
made = []
for i in range(240):
    folder = os.path.join("mix", "d%d" % rng.randrange(12))
    os.makedirs(folder, exist_ok=True)
    kind = rng.randrange(8)
    if kind <= 2:
        data = "".join(rng.choice(words) for _ in range(rng.randrange(1, 3000))).encode()
    elif kind == 3:
        data = rng.randbytes(rng.randrange(1, 9000))
    elif kind == 4:
        data = rng.randbytes(rng.randrange(0, 2))
    elif kind == 5 and made:
        data = rng.choice(made)
        if data:
            at = rng.randrange(len(data))
            data = data[:at] + rng.randbytes(3) + data[at:]
    elif kind == 6:
        data = bytes(rng.randrange(4) for _ in range(rng.randrange(100, 6000)))
    else:
        data = ("".join(rng.choice(words) for _ in range(2500)).encode() +
                rng.randbytes(rng.randrange(1000, 8000)))
    made.append(data)
    open(os.path.join(folder, "f%03d.bin" % i), "wb").write(data)
PY
  for level in 4 5; do
    round_trip mix -m$level
    round_trip mix -m$level -s
  done
fi

[ $failures -eq 0 ] && echo "all round trips passed"
[ $failures -eq 0 ]
