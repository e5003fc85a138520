#!/usr/bin/env bash
# The Windows helper under Wine: its command line, its installation as a service, and the pipe's
# caller check answering a client that is (or is not) the recorded runner.
# Usage: wine_helper_test.sh <zavro_vpn_helper.exe> <zv_helper_request.exe>; 77 when Wine is missing.
set -euo pipefail
helper=$1
request=$2
source "$(dirname "$0")/wine_env.sh"

usage=$(run "$helper" --help || true)
[[ $usage == "Usage: zavro_vpn_helper.exe "* ]] || fail "--help printed: $usage"
echo "ok: --help prints the usage"

# Arguments arrive whole whatever the code page: the policy's app is found only when its
# non-ASCII path reaches the helper intact, and a missing one is named back as given.
mkdir -p "$WINEPREFIX/drive_c/Zürich Дом"
: >"$WINEPREFIX/drive_c/Zürich Дом/عميل.exe"
policy() { printf '{"enabled":true,"mode":"bypassSelected","apps":["C:\\\\Zürich Дом\\\\%s"]}' "$1"; }
reply=$(LC_ALL=C.UTF-8 "$wine" "$helper" --validate-app-bypass-policy "$(policy عميل.exe)" 2>&1 | tr -d '\r') ||
  fail "a non-ASCII app path was refused: $reply"
reply=$(LC_ALL=C.UTF-8 "$wine" "$helper" --validate-app-bypass-policy "$(policy ناقص.exe)" 2>&1 | tr -d '\r' || true)
[[ $reply == *'not found: C:\Zürich Дом\ناقص.exe'* ]] || fail "a missing non-ASCII app was named as: $reply"
echo "ok: non-ASCII arguments reach the helper intact"

# The installer runs from the application folder and records the runner beside it.
app=$WINEPREFIX/drive_c/app
mkdir -p "$app"
cp "$helper" "$app/zavro_vpn_helper.exe"
: >"$app/wintun.dll"
cp "$request" "$app/zavro_vpn.exe"
cp "$request" "$app/other.exe"
ln "$app/zavro_vpn.exe" "$app/linked.exe"
installed=$(run 'C:\app\zavro_vpn_helper.exe' --install) || fail "--install: $installed"
echo "ok: --install: $installed"

health() { run "$1" health || true; }
reply=
for _ in $(seq 40); do
  reply=$(health 'C:\app\zavro_vpn.exe')
  [[ $reply == "NO REPLY" ]] || break
  sleep 0.25
done
[[ $reply == "OK|0" ]] || fail "the recorded runner got: $reply"
echo "ok: the recorded runner gets $reply"
# Every reply reaches its client, however soon the server lets the instance go (a reply not
# yet read when it disconnects is lost).
for i in $(seq 40); do
  reply=$(health 'C:\app\zavro_vpn.exe')
  [[ $reply == "OK|0" ]] || fail "request $i of 40 in a row got: $reply"
done
echo "ok: 40 requests in a row each get their reply"
reply=$(health 'C:\app\other.exe')
[[ $reply == "ERR|5" || $reply == "ERR|5|"* ]] || fail "another program got: $reply"
echo "ok: another program (same bytes, another file) gets $reply"
reply=$(health 'C:\app\linked.exe')
[[ $reply == "OK|0" ]] || fail "the runner under another name (hard link) got: $reply"
echo "ok: the runner under another name (hard link) gets $reply"

# Reads both route tables and the network devices through the native IP Helper and SetupAPI;
# Wine has none of the helper's routes or adapters, so nothing is removed.
reply=$(run 'C:\app\zavro_vpn.exe' cleanup || true)
[[ $reply == "OK|0" ]] || fail "cleanup got: $reply"
echo "ok: cleanup gets $reply"

run 'C:\app\zavro_vpn_helper.exe' --uninstall >/dev/null || fail "--uninstall failed"
for _ in $(seq 40); do
  reply=$(health 'C:\app\zavro_vpn.exe')
  [[ $reply != "NO REPLY" ]] || break
  sleep 0.25
done
[[ $reply == "NO REPLY" ]] || fail "after --uninstall the pipe still answers: $reply"
echo "ok: --uninstall stops the service"
