"""Triggers: a configuration change announced by reload_config runs the reload
of the services watching that package (a plain commit announces nothing);
the network daemon's interface events run interface triggers."""

import json

import pytest

from conftest import lines, services, wait_until
from sandbox import Sandbox, layer, run

SCRIPTS = {
	# Reloads on changes of packages `watched` and `both`.
	"/etc/init.d/watcher": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	return 0
}
reload_service() {
	echo "watcher $(uci -q get watched.main.value)" >>/tmp/marks
}
service_triggers() {
	procd_add_reload_trigger watched both
}
""",
	# Reloads by re-running start_service (no reload_service of its own).
	"/etc/init.d/defaulted": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
start_service() {
	echo "defaulted start" >>/tmp/marks
}
service_triggers() {
	procd_add_reload_trigger both
}
""",
	# Interface triggers, and a raw trigger the tests use as a sentinel: the
	# triggers' commands run one after the other, so once the sentinel has
	# run, every command fired before it has run too.
	"/etc/init.d/ifwatch": r"""#!/bin/sh /etc/rc.common
USE_PROCD=1
extra_command mark "Record a trigger"
start_service() {
	return 0
}
service_triggers() {
	procd_open_trigger
	procd_add_interface_trigger "interface.*" wan /etc/init.d/ifwatch mark wan_any
	procd_add_interface_trigger "interface.*.up" lan /etc/init.d/ifwatch mark lan_up
	procd_close_trigger
	procd_add_raw_trigger sentinel 0 /etc/init.d/ifwatch mark sentinel
}
mark() {
	echo "$1" >>/tmp/marks
}
""",
}

CONFIG = {
	"/etc/config/watched": "config main 'main'\n\toption value 'one'\n",
	"/etc/config/both": "config main 'main'\n\toption value 'one'\n",
	"/etc/config/other": "config main 'main'\n\toption value 'one'\n",
}


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	files = dict(SCRIPTS)
	files.update(CONFIG)
	modes = {p: 0o755 for p in SCRIPTS}
	box = Sandbox(layers=[layer(tmp_path_factory.mktemp("triggers"), files, modes)])
	box.start()
	for s in SCRIPTS:
		r = box.exec([s, "start"])
		assert r.returncode == 0, r.stderr
	box.exec("rm -f /tmp/marks")
	yield box
	box.stop()


def marks_after(sb, command):
	"""Runs command, then the sentinel; the marks that command caused."""
	before = len(lines(sb, "/tmp/marks"))
	r = sb.exec(["sh", "-c", command])
	assert r.returncode == 0, r.stdout + r.stderr
	sb.exec(["ubus", "call", "service", "event", json.dumps({"type": "sentinel"})])
	wait_until(lambda: lines(sb, "/tmp/marks")[before:][-1:] == ["sentinel"], what="the sentinel")
	return lines(sb, "/tmp/marks")[before:-1]


def test_triggers_are_registered(sb):
	t = services(sb, "watcher")["watcher"]["triggers"]
	assert [(x["type"], x["match"], x["command"]) for x in t] == [
		("config.change", {"package": "watched"}, ["/etc/init.d/watcher", "reload"]),
		("config.change", {"package": "both"}, ["/etc/init.d/watcher", "reload"]),
	]


# In this order: each step starts from the state the previous one left.
STEPS = [
	("plain commit announces nothing",
		"uci set watched.main.value=two && uci commit watched", []),
	("reload_config announces the package committed before",
		"reload_config", ["watcher two"]),
	("nothing changed since",
		"reload_config", []),
	("a package nobody watches",
		"uci set other.main.value=two && uci commit other && reload_config", []),
	("changes staged but not committed",
		"uci set watched.main.value=three && reload_config", []),
	("a package two services watch",
		"uci revert watched && uci set both.main.value=two && uci commit both && reload_config",
		["watcher two", "defaulted start"]),
	("announced by the web interface's apply",
		"ubus call service event '{\"type\":\"config.change\",\"data\":{\"package\":\"watched\"}}'",
		["watcher two"]),
]


@pytest.mark.parametrize("what,command,marks", STEPS, ids=[s[0] for s in STEPS])
def test_configuration_change(sb, what, command, marks):
	assert sorted(marks_after(sb, command)) == sorted(marks)


EVENTS = [
	({"action": "ifup", "interface": "wan"}, ["wan_any"]),
	({"action": "ifdown", "interface": "wan"}, ["wan_any"]),
	({"action": "ifup", "interface": "lan"}, ["lan_up"]),
	({"action": "ifdown", "interface": "lan"}, []),
	({"action": "ifup", "interface": "LTE1"}, []),
]


@pytest.mark.parametrize("data,marks", EVENTS, ids=["%(action)s-%(interface)s" % e for e, _ in EVENTS])
def test_interface_triggers(sb, data, marks):
	assert marks_after(sb, "ubus send network.interface '%s'" % json.dumps(data)) == marks


def test_stopped_service_has_no_triggers(sb):
	assert sb.exec("/etc/init.d/watcher stop").returncode == 0
	try:
		assert marks_after(sb, "uci set watched.main.value=four && uci commit watched && reload_config") == []
	finally:
		sb.exec("/etc/init.d/watcher start")


def test_reload_config_announces_later_what_it_could_not(tmp_path):
	files = {"/etc/init.d/watcher": SCRIPTS["/etc/init.d/watcher"]}
	files.update(CONFIG)
	script = r"""
reload_config || exit 10               # the first run only records
uci set watched.main.value=two && uci commit watched
reload_config 2>/tmp/err && exit 11    # no bus yet: fails, keeps the change
/sbin/ubusd &
i=0
until ubus list >/dev/null 2>&1 || [ $i -gt 100 ]; do sleep 0.1; i=$((i + 1)); done
/sbin/procd &
ubus -t 5 wait_for service || exit 12
/etc/init.d/watcher start || exit 13
reload_config || exit 14
i=0
until [ -s /tmp/marks ] || [ $i -gt 100 ]; do sleep 0.1; i=$((i + 1)); done
cat /tmp/err /tmp/marks
"""
	r = run(script, layers=[layer(tmp_path, files, {"/etc/init.d/watcher": 0o755})])
	assert r.returncode == 0, r.stdout + r.stderr
	out = r.stdout.splitlines()
	assert "reload_config: cannot announce the change of package watched" in out
	assert out[-1] == "watcher two"
