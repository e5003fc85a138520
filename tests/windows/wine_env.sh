# Sourced by the Wine tests: finds wine64 (77, skipped, when it is missing), makes a prefix of
# the test's own whose server ends with the test, and defines call and fail.
wine=$(command -v wine64 || true)
if [[ -z $wine && -x /usr/lib/wine/wine64 ]]; then wine=/usr/lib/wine/wine64; fi
if [[ -z $wine ]]; then
  echo "wine64 is missing: skipped"
  exit 77
fi
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/zv-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$WINEPREFIX.err"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
# Runs a Windows program under Wine and keeps what a failure line needs to tell the program's
# fault from Wine's: $out (stdout), $err (stderr) and $status (the exit code).
call() {
  status=0
  out=$("$wine" "$@" 2>"$WINEPREFIX.err" | tr -d '\r') || status=$?
  err=$(tr -d '\r' <"$WINEPREFIX.err")
}
# fail with the last call's exit code and output.
fail_call() {
  fail "$*
  exit code: $status
  stdout: ${out:-(nothing)}
  stderr: ${err:-(nothing)}"
}
