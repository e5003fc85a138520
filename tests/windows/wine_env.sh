# Sourced by the Wine tests: finds wine64 (77, skipped, when it is missing), makes a prefix of
# the test's own whose server ends with the test, and defines run/fail.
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
trap '"$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
run() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
