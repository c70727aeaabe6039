#!/usr/bin/env bash
# The unit's system call filter lets through every call the service makes: the no-gap run
# (eBPF backend, state folder, refusal history, SIGKILL, restarts, a swap, withdraw) and the
# headless run (configuration folder, a gateway on nftables) under strace, each call they
# made checked against the filter as systemd-analyze expands it.
#   syscall_filter_test.sh UNIT_TEMPLATE NO_GAP_TEST HEADLESS_TEST DAEMON TQTOOL
# Exit 77 (skipped) without strace, systemd-analyze or what both runs need.
set -uo pipefail
unit=$(readlink -f "${1:?unit template}")
no_gap=$(readlink -f "${2:?no_gap_test.sh}")
headless=$(readlink -f "${3:?headless_test.sh}")
daemon=$(readlink -f "${4:?thornquilld executable}")
tqtool=$(readlink -f "${5:?tqtool executable}")
skip() { echo "SKIP: $*"; exit 77; }
for tool in strace systemd-analyze python3; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

ran=0
run() { # NAME SCRIPT ARGS...: one traced run; a skipped one adds nothing
  local name=$1 rc
  shift
  # A run that hangs is stopped (with everything it started) and shown, not left to the
  # test's own timeout, which would show nothing.
  TQ_TRACE="$dir/trace" timeout -k 5 100 bash "$@" >"$dir/$name.out" 2>&1
  rc=$?
  if [ "$rc" = 77 ]; then echo "skip the $name run: $(grep -m1 SKIP "$dir/$name.out")"; return; fi
  [ "$rc" = 124 ] && echo "FAIL the traced $name run did not end within 100 s"
  [ "$rc" = 0 ] || { echo "FAIL the traced $name run (status $rc)"; cat "$dir/$name.out"; exit 1; }
  ran=$((ran + 1))
}
run no-gap "$no_gap" "$daemon" "$tqtool"
run headless "$headless" "$tqtool" "$daemon"
[ "$ran" -gt 0 ] || skip "neither run could be made here"
ls "$dir"/trace.* >/dev/null 2>&1 || { echo "FAIL no trace written"; exit 1; }

python3 - "$unit" "$dir"/trace.* <<'PY'
import re, subprocess, sys

groups = {}
def expand(name):
    """A call's name, or every call of a @group (groups name other groups)."""
    if not name.startswith('@'):
        return {name}
    if name not in groups:
        out = subprocess.run(['systemd-analyze', 'syscall-filter', '--no-pager', name],
                             capture_output=True, text=True, check=True).stdout
        calls = set()
        for line in out.splitlines()[1:]:
            line = line.strip()
            if line and not line.startswith('#'):
                calls |= expand(line)
        groups[name] = calls
    return groups[name]

# The filter as systemd builds it: the first assignment is the allow list, a later one
# adds its calls, or with ~ takes them away.
allowed = None
for line in open(sys.argv[1]):
    m = re.match(r'SystemCallFilter=(~?)(.*)', line.strip())
    if not m:
        continue
    calls = set().union(*(expand(n) for n in m.group(2).split()))
    if allowed is None:
        if m.group(1):
            sys.exit('FAIL the filter starts with a deny list; this check reads allow lists')
        allowed = calls
    elif m.group(1):
        allowed -= calls
    else:
        allowed |= calls
if allowed is None:
    sys.exit('FAIL the unit has no SystemCallFilter=')

used = set()
for trace in sys.argv[2:]:
    for line in open(trace):
        m = re.match(r'\d+ +(?:<\.\.\. )?([a-z0-9_]+)[( ]', line)
        if m:
            used.add(m.group(1))
missing = sorted(used - allowed)
print('the service called %d kinds of system call: %s' % (len(used), ' '.join(sorted(used))))
if missing:
    sys.exit('FAIL the unit refuses what the service calls: ' + ' '.join(missing))
print('ok   every call the service made is in the unit\'s filter')
PY
