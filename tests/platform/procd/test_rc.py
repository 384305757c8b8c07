"""Start scripts and the boot sequence: rc.d links and their order, the forms
of start script, the first-boot scripts, board name, bus, supervisor and log."""

import os

import pytest

from conftest import TESTD
from sandbox import layer, run

# A plain script that records each action it runs in /tmp/order.
PLAIN = r"""#!/bin/sh /etc/rc.common
{header}
start() {{
	echo "$name start" >>/tmp/order
}}
stop() {{
	echo "$name stop" >>/tmp/order
}}
{extra}
"""

# name: header values, extra functions
ORDERED = {
	"alpha": ("START=20\nSTOP=80", ""),
	"beta": ("START=20", ""),
	"early": ("START=05\nSTOP=10", ""),
	"late": ("START=99\nSTOP=10", 'shutdown() {\n\techo "$name shutdown" >>/tmp/order\n}'),
	"oneshot": ("START=50", 'boot() {\n\techo "$name boot" >>/tmp/order\n}'),
}


# Leaves in /etc/rc.d only the platform's own links, so that a test sees the
# frame at work and not the other packages' services.
PLATFORM_ONLY = ('for l in /etc/rc.d/*; do case "${l##*/}" in S10boot|S12log|K89log|K90boot) ;; '
	'*) rm -f "$l" ;; esac; done')


def plain_scripts():
	return {"/etc/init.d/" + n: PLAIN.format(header=h, extra=e) for n, (h, e) in ORDERED.items()}


def test_boot_and_shutdown_run_the_links_in_order(tmp_path):
	files = plain_scripts()
	lay = layer(tmp_path, files, {p: 0o755 for p in files})
	enable = " && ".join("/etc/init.d/%s enable" % n for n in ORDERED)
	r = run("%s; %s && /usr/lib/sandbox/boot true; cat /tmp/order; echo ---; ls /etc/rc.d"
		% (PLATFORM_ONLY, enable), layers=[lay], timeout=60)
	assert r.returncode == 0, r.stderr
	order, links = r.stdout.split("---\n")
	assert order.splitlines() == [
		"early start",      # S05
		# S10boot, S12log
		"alpha start",      # S20, names in order
		"beta start",
		"oneshot boot",     # S50: its own boot
		"late start",       # S99
		"early stop",       # K10, shutdown runs stop
		"late shutdown",    # K10: its own shutdown, not stop
		"alpha stop",       # K80
	]
	assert links.split() == ["K10early", "K10late", "K80alpha", "K89log", "K90boot",
		"S05early", "S10boot", "S12log", "S20alpha", "S20beta", "S50oneshot", "S99late"]


@pytest.mark.parametrize("commands,links,enabled", [
	("$A enable", ["K80alpha", "S20alpha"], 0),
	("$A enable && $A disable", [], 1),
	("$A disable && $A disable", [], 1),
	# a script without STOP gets no kill link
	("$A enable && sed -i '/^STOP=/d' $A && $A enable", ["S20alpha"], 0),
	# a changed START moves the link
	("$A enable && sed -i 's/^START=20$/START=30/' $A && $A enable", ["K80alpha", "S30alpha"], 0),
], ids=["enable", "disable", "disable-twice", "no-stop", "new-start"])
def test_enable_disable(tmp_path, commands, links, enabled):
	files = plain_scripts()
	# A script whose name extends alpha's: its links are not alpha's.
	files["/etc/init.d/alpha-two"] = PLAIN.format(header="START=20\nSTOP=80", extra="")
	lay = layer(tmp_path, files, {p: 0o755 for p in files})
	r = run("A=/etc/init.d/alpha; rm -f /etc/rc.d/*; /etc/init.d/alpha-two enable && %s && ls /etc/rc.d; "
		"$A enabled; echo enabled=$?" % commands, layers=[lay])
	out = r.stdout.split()
	assert out[-1] == "enabled=%d" % enabled, r.stderr
	assert sorted(out[:-1]) == sorted(links + ["K80alpha-two", "S20alpha-two"])


def test_actions_of_the_script_forms(tmp_path):
	files = plain_scripts()
	files["/etc/init.d/svc"] = r"""#!/bin/sh /etc/rc.common
START=80
STOP=20
USE_PROCD=1
start_service() {
	echo "svc start_service" >>/tmp/order
	procd_open_instance
	procd_set_param command /usr/bin/testd svc idle
	procd_close_instance
}
stop_service() {
	echo "svc stop_service" >>/tmp/order
}
"""
	files["/usr/bin/testd"] = TESTD
	lay = layer(tmp_path, files, {p: 0o755 for p in files})
	steps = [
		("/etc/init.d/oneshot restart", ["oneshot stop", "oneshot start"]),
		("/etc/init.d/oneshot reload", ["oneshot stop", "oneshot start"]),
		("/etc/init.d/svc boot", ["svc start_service"]),
		("/etc/init.d/svc running", []),
		("/etc/init.d/svc reload", ["svc start_service"]),
		("/etc/init.d/svc restart", ["svc stop_service", "svc start_service"]),
		("/etc/init.d/svc stop", ["svc stop_service"]),
		("! /etc/init.d/svc running", []),
		("! /etc/init.d/svc bogus 2>/dev/null", []),
	]
	script = " && ".join("{ %s; } && echo '== %d' >>/tmp/order" % (c, i) for i, (c, _) in enumerate(steps))
	r = run("%s; cat /tmp/order" % script, layers=[lay], boot=True)
	assert r.returncode == 0, r.stdout + r.stderr
	got, cur = {}, []
	for l in r.stdout.splitlines():
		if l.startswith("== "):
			got[int(l[3:])] = cur
			cur = []
		else:
			cur.append(l)
	for i, (c, want) in enumerate(steps):
		assert got.get(i) == want, c


def test_first_boot_scripts(tmp_path):
	files = {
		# runs after network and system were generated; staged changes are
		# committed by the boot script
		"/etc/uci-defaults/10_first": "[ -f /etc/config/network ] && [ -f /etc/config/system ] || exit 1\n"
			"echo 10_first >>/tmp/ran\nuci set network.lan.ipaddr=10.0.0.1\nexit 0\n",
		"/etc/uci-defaults/20_fails": "echo 20_fails >>/tmp/ran\nexit 3\n",
		"/etc/uci-defaults/30_last": "echo 30_last >>/tmp/ran\n",
	}
	r = run("cat /tmp/ran; ls /etc/uci-defaults; grep -c 10.0.0.1 /etc/config/network; uci changes; "
		"grep first-boot /tmp/boot.log", layers=[layer(tmp_path, files)], boot=True)
	assert r.returncode == 0, r.stderr
	out = r.stdout.splitlines()
	assert out[:3] == ["10_first", "20_fails", "30_last"]
	assert "20_fails" in out[3:] and "10_first" not in out[3:] and "30_last" not in out[3:]
	assert "1" in out
	assert "boot: first-boot script 20_fails ended with status 3, kept" in out


@pytest.mark.parametrize("board", [None, "talvec,vt-26"])
def test_boot_brings_up_board_name_bus_supervisor_and_log(tmp_path, board):
	files = {"/etc/sandbox/board_name": board + "\n"} if board else {}
	r = run("cat /tmp/sysinfo/board_name; ubus list; logger -t probe hello; logread | grep -c 'probe: hello'; "
		"uci -q get network.lan.ipaddr; uci -q get system.@system[0].hostname; "
		"/etc/init.d/log running && echo log running; exit 7",
		layers=[layer(tmp_path, files)], boot=True)
	assert r.returncode == 7
	out = r.stdout.splitlines()
	assert out[0] == (board or "talvec,vt-47")
	assert "service" in out
	assert out[-4:] == ["1", "192.168.1.1", "Qelm", "log running"]


def test_boot_log_records_each_link(tmp_path):
	r = run(PLATFORM_ONLY + "; /usr/lib/sandbox/boot true; cat /tmp/boot.log")
	assert r.returncode == 0, r.stderr
	steps = [l for l in r.stdout.splitlines() if l.startswith("boot: ") and l.endswith(("boot", "shutdown"))]
	assert steps == ["boot: S10boot boot", "boot: S12log boot", "boot: shutdown",
		"boot: K89log shutdown", "boot: K90boot shutdown"]
	assert "ended with status" not in r.stdout
