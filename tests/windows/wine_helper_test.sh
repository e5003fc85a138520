#!/usr/bin/env bash
# The Windows helper under Wine: its command line, its installation as a service, and the pipe's
# caller check answering a client that is (or is not) the recorded runner.
# Usage: wine_helper_test.sh <zavro_vpn_helper.exe> <zv_helper_request.exe>; 77 when Wine is missing.
set -euo pipefail
helper=$1
request=$2
source "$(dirname "$0")/wine_env.sh"

call "$helper" --help
[[ $out == "Usage: zavro_vpn_helper.exe "* ]] || fail_call "--help"
echo "ok: --help prints the usage"

# Arguments arrive whole whatever the code page: the policy's app is found only when its
# non-ASCII path reaches the helper intact, and a missing one is named back as given.
mkdir -p "$WINEPREFIX/drive_c/Zürich Дом"
: >"$WINEPREFIX/drive_c/Zürich Дом/عميل.exe"
policy() { printf '{"enabled":true,"mode":"bypassSelected","apps":["C:\\\\Zürich Дом\\\\%s"]}' "$1"; }
LC_ALL=C.UTF-8 call "$helper" --validate-app-bypass-policy "$(policy عميل.exe)"
((status == 0)) || fail_call "a non-ASCII app path was refused"
LC_ALL=C.UTF-8 call "$helper" --validate-app-bypass-policy "$(policy ناقص.exe)"
[[ $status == 2 && $err == *'not found: C:\Zürich Дом\ناقص.exe'* ]] ||
  fail_call "a missing non-ASCII app was not named back as given"
echo "ok: non-ASCII arguments reach the helper intact"

# The installer runs from the application folder and records the runner beside it.
app=$WINEPREFIX/drive_c/app
mkdir -p "$app"
cp "$helper" "$app/zavro_vpn_helper.exe"
: >"$app/wintun.dll"
cp "$request" "$app/zavro_vpn.exe"
cp "$request" "$app/other.exe"
ln "$app/zavro_vpn.exe" "$app/linked.exe"
call 'C:\app\zavro_vpn_helper.exe' --install
((status == 0)) || fail_call "--install"
echo "ok: --install: $out"

for _ in $(seq 40); do
  call 'C:\app\zavro_vpn.exe' health
  [[ $out == "NO REPLY" ]] || break
  sleep 0.25
done
[[ $out == "OK|0" ]] || fail_call "the recorded runner's health request"
echo "ok: the recorded runner gets $out"
# Every reply reaches its client, however soon the server lets the instance go (a reply not
# yet read when it disconnects is lost).
for i in $(seq 40); do
  call 'C:\app\zavro_vpn.exe' health
  [[ $out == "OK|0" ]] || fail_call "request $i of 40 in a row"
done
echo "ok: 40 requests in a row each get their reply"
call 'C:\app\other.exe' health
[[ $out == "ERR|5" || $out == "ERR|5|"* ]] || fail_call "another program was not refused"
echo "ok: another program (same bytes, another file) gets $out"
call 'C:\app\linked.exe' health
[[ $out == "OK|0" ]] || fail_call "the runner under another name (hard link)"
echo "ok: the runner under another name (hard link) gets $out"

# Reads both route tables and the network devices through the native IP Helper and SetupAPI;
# Wine has none of the helper's routes or adapters, so nothing is removed.
call 'C:\app\zavro_vpn.exe' cleanup
[[ $out == "OK|0" ]] || fail_call "cleanup"
echo "ok: cleanup gets $out"

call 'C:\app\zavro_vpn_helper.exe' --uninstall
((status == 0)) || fail_call "--uninstall"
for _ in $(seq 40); do
  call 'C:\app\zavro_vpn.exe' health
  [[ $out != "NO REPLY" ]] || break
  sleep 0.25
done
[[ $out == "NO REPLY" ]] || fail_call "after --uninstall the pipe still answers"
echo "ok: --uninstall stops the service"
