"""The staged root tree: self-contained, BusyBox as on the router, the Debian tools work inside."""

import os
import pty
import select
import threading

import pytest

import sandbox
from sandbox import ROOTFS, TOP, run

OUTSIDE_OK = ("/tmp/", "/var/", "/proc/", "/dev/", "/sys/")


def elf_files():
	for d, dirs, files in os.walk(ROOTFS):
		for n in files:
			p = os.path.join(d, n)
			if not os.path.islink(p):
				with open(p, "rb") as f:
					if f.read(4) == b"\x7fELF":
						yield "/" + os.path.relpath(p, ROOTFS)


def test_every_program_and_library_loads_from_the_tree():
	files = sorted(elf_files())
	assert "/bin/busybox" in files and "/usr/lib/ipsec/charon" in files
	script = 'for f in "$@"; do /lib64/ld-linux-x86-64.so.2 --list "$f" 2>&1 | sed "s|^|$f: |"; done'
	r = run(["/bin/sh", "-c", script, "sh"] + files)
	missing = [l for l in r.stdout.splitlines() if "not found" in l]
	assert missing == []


def test_links_stay_inside_the_tree():
	bad = []
	for d, dirs, files in os.walk(ROOTFS):
		for n in dirs + files:
			p = os.path.join(d, n)
			if not os.path.islink(p):
				continue
			t = os.readlink(p)
			inside = t if t.startswith("/") else os.path.normpath(os.path.join("/" + os.path.relpath(d, ROOTFS), t))
			if inside.startswith(OUTSIDE_OK) or inside in ("/tmp", "/var"):
				continue
			if not os.path.lexists(os.path.join(ROOTFS, inside.lstrip("/"))):
				bad.append((p, t))
	assert bad == []


def test_no_script_or_data_file_refers_to_the_source_or_build_tree():
	# Programs are covered by the loading test above (their debugging
	# information names the sources, which is harmless).
	needles = (str(TOP).encode(), str(sandbox.BUILD).encode())
	bad = []
	for d, dirs, files in os.walk(ROOTFS):
		for n in files:
			p = os.path.join(d, n)
			if os.path.isfile(p) and not os.path.islink(p):
				with open(p, "rb") as f:
					data = f.read()
				if not data.startswith(b"\x7fELF") and any(x in data for x in needles):
					bad.append(p)
	assert bad == []


def test_busybox_is_the_shell_and_its_applets_but_not_wget():
	r = run("""
		readlink /bin/sh; busybox | head -1 | cut -d' ' -f1
		for a in ash crond crontab logger syslogd logread ping sleep awk sed; do
			command -v $a >/dev/null || echo "missing $a"
		done
		w=$(command -v wget) && readlink -f "$w" | grep -q busybox || echo no-busybox-wget
		readlink /var; readlink /run; ls -ld /etc/crontabs /etc/config /etc/init.d /etc/rc.d /etc/uci-defaults /etc/hotplug.d | wc -l
		grep -c '^root:' /etc/passwd /etc/group; grep localhost /etc/hosts | head -1
		stat -c %a /etc/shadow /etc/ipsec.secrets
	""")
	assert r.stdout.split("\n") == ["busybox", "BusyBox", "no-busybox-wget", "tmp", "tmp/run", "6",
		"/etc/passwd:1", "/etc/group:1", "127.0.0.1 localhost", "600", "600", ""], r.stderr


@pytest.mark.parametrize("cmd,expect", [
	("iptables --version", "(legacy)"),
	("comgt -h; gcom -h >/tmp/h; grep -q 'comgt version' /tmp/h", "comgt version 0.32"),
	("iptables -A INPUT -p tcp --dport 502 -j ACCEPT && iptables-save", "-A INPUT -p tcp -m tcp --dport 502 -j ACCEPT"),
	("ip6tables -L -n", "Chain INPUT"),
	("ser2net -v", "ser2net version"),
	("dnsmasq --test", "syntax check OK"),
	("ipsec --version", "strongSwan"),
	("/usr/lib/ipsec/charon --version", "strongSwan"),
	("ls /usr/lib/ipsec/plugins", "libstrongswan-kernel-libipsec.so"),
	("cat /etc/strongswan.conf", "include strongswan.d/*.conf"),
])
def test_debian_tools_run_inside(cmd, expect):
	r = run(cmd)
	assert expect in r.stdout + r.stderr
	assert r.returncode == 0


def test_dnsmasq_answers_on_loopback_as_nobody():
	r = run("""
		dnsmasq -p 53 --listen-address=127.0.0.1 --bind-interfaces --no-resolv --no-hosts \
			--address=/router.lan/192.0.2.1 || exit 1
		for i in 1 2 3 4 5 6 7 8 9 10; do nslookup router.lan 127.0.0.1 >/tmp/a 2>&1 && break; sleep 0.2; done
		grep 'Address: 192.0.2.1' /tmp/a; ps -o user,comm | grep dnsmasq
	""")
	assert r.stdout.split() == ["Address:", "192.0.2.1", "nobody", "dnsmasq"], r.stderr


def test_strongswan_daemon_starts_and_stops():
	r = run("""
		ipsec start >/dev/null || exit 1
		for i in $(seq 100); do ipsec statusall 2>&1 | grep -q 'loaded plugins' && break; sleep 0.1; done
		ipsec statusall | grep -o ' kernel-netlink '; ipsec stop >/dev/null
		for i in $(seq 50); do pidof charon >/dev/null || break; sleep 0.1; done
		pidof charon || echo stopped
	""", timeout=30)
	assert r.stdout.split() == ["kernel-netlink", "stopped"], r.stderr


def test_chat_dials_a_terminal_from_outside():
	master, slave = pty.openpty()
	got = []

	def modem():
		buf = b""
		while b"\r" not in buf:
			if not select.select([master], [], [], 10)[0]:
				return
			buf += os.read(master, 100)
		got.append(buf)
		os.write(master, b"\r\nOK\r\n")

	t = threading.Thread(target=modem)
	t.start()
	r = run("chat -t 5 '' AT OK '' </dev/ttyUSB2 >/dev/ttyUSB2; echo status=$?",
		devs={"ttyUSB2": os.ttyname(slave)})
	t.join()
	assert r.stdout == "status=0\n", r.stderr
	assert got and got[0].startswith(b"AT\r")
