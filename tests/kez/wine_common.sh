# Sourced by the Wine tests of kez-made installers, with the test's own
# arguments: KEZ MODULE [...]. Sets kez, module, root, programs (the Wine test
# programs) and driver; exits 77 (skipped) when the module, the driver or
# Wine is missing. Defines win (a Linux path as Wine's Z: path) and fail
# (counts a failure in failures).
kez=$(realpath "$1")
module=$(realpath -m "$2")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
programs=$root/build/win32/tests/wine/programs
driver=$programs/tvx-driver.exe
for needed in "$module" "$driver"; do
  [ -f "$needed" ] || { echo "skipped: $needed not built (cmake --build --preset win32)"; exit 77; }
done
"$root/scripts/wine-run" --check || exit 77

win() { echo "Z:$(echo "$1" | tr / '\\')"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
