"""Helpers of the service manager's system tests."""

import json

from sandbox import wait_until  # noqa: F401 (the test files import it from here)

# A test program: records each start (its pid and the uptime), then behaves
# as its second argument says. testd NAME MODE [ARG...]
TESTD = r"""#!/bin/sh
name="$1"
mode="$2"
read -r up rest </proc/uptime
echo "$$ $up" >>"/tmp/runs.$name"
case "$mode" in
exit*)
	exit "${mode#exit}"
	;;
talk)
	echo "out line of $name"
	echo "err line of $name" >&2
	exec sleep 100000
	;;
partial)
	printf 'partial line of %s' "$name"
	exit 0
	;;
polite)
	trap 'echo term >>"/tmp/term.$name"; exit 0' TERM
	while :; do sleep 1 & wait $!; done
	;;
stubborn)
	trap 'echo term >>"/tmp/term.$name"' TERM
	while :; do sleep 1 & wait $!; done
	;;
*)
	exec sleep 100000
	;;
esac
"""


def services(sb, name=None):
	"""The service manager's list (of one service when name is given)."""
	args = json.dumps({"name": name} if name else {})
	r = sb.exec(["ubus", "call", "service", "list", args])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout or "{}")


def instances(sb, name):
	return services(sb, name).get(name, {}).get("instances", {})


def lines(sb, path):
	r = sb.exec(["cat", path])
	return r.stdout.splitlines() if r.returncode == 0 else []


def alive(sb, pid):
	return sb.exec(["kill", "-0", str(pid)]).returncode == 0
