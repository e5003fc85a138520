#!/usr/bin/env bash
# The native backend under Wine: the registry settings round trip, the publisher check's
# refusals, the route tables read
# through IP Helper against the host's own routes (Wine answers from them), and the runner's
# first steps (console, COM apartment).
# Usage: wine_native_test.sh <zv_native_check.exe> <zv_runner_start_check.exe>; 77 when Wine
# is missing.
set -euo pipefail
check=$1
start=$2
source "$(dirname "$0")/wine_env.sh"

call "$check" registry
((status == 0)) || fail_call "registry"
echo "$out"
call "$check" trust
((status == 0)) || fail_call "publisher check"
echo "$out"

call "$check" routes
((status == 0)) || fail_call "routes"
routes=$out
# The host's routes as the check prints them: prefix/length via next hop on interface.
expected() {
  local family=$1 any=$2 none=$3
  ip "-$family" route show table main 2>/dev/null | while read -r destination rest; do
    [[ $destination == default ]] && destination=$any
    [[ $destination == */* ]] || destination+=/$([[ $family == 4 ]] && echo 32 || echo 128)
    local via=$none dev=
    set -- $rest
    while (($#)); do
      case $1 in
        via) via=$2 ;;
        dev) dev=$2 ;;
      esac
      shift
    done
    echo "$destination via $via on $dev"
  done
}
command -v ip >/dev/null || fail "ip (iproute2) is missing"
v4=$(expected 4 0.0.0.0/0 0.0.0.0)
[[ -n $v4 ]] || fail "the host has no IPv4 routes to compare with"
while read -r route; do
  grep -qxF "$route" <<<"$routes" || fail "the IPv4 table lacks the host's route '$route'; it lists: $routes"
done <<<"$v4"
echo "ok: the IPv4 route table lists the host's $(wc -l <<<"$v4") routes"
if grep -q : <<<"$routes"; then
  while read -r route; do
    grep -qxF "$route" <<<"$routes" || fail "the IPv6 table lacks the host's route '$route'"
  done < <(expected 6 ::/0 ::)
  echo "ok: the IPv6 route table lists the host's routes"
else
  # Wine 8 reads the IPv6 route table as empty (success, no rows): nothing to compare.
  echo "not checked: Wine lists no IPv6 routes"
fi

call "$start"
((status == 0)) || fail_call "runner start"
echo "$out"
