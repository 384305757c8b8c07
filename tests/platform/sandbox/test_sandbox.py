"""tools/sandbox: isolation, exit status, layers, devices, --keep, --enter."""

import os
import pty
import select
import signal
import subprocess
import time
import uuid

import pytest

import sandbox
from sandbox import Sandbox, layer, run


def host_mounts():
	with open("/proc/self/mountinfo") as f:
		return sorted(" ".join(l.split()[3:5]) for l in f)


def host_procs(marker):
	"""Host PIDs whose last argument is marker."""
	found = []
	for pid in os.listdir("/proc"):
		if pid.isdigit() and int(pid) != os.getpid():
			try:
				with open("/proc/%s/cmdline" % pid, "rb") as f:
					if f.read().split(b"\0")[-2:-1] == [marker.encode()]:
						found.append(int(pid))
			except OSError:
				pass
	return found


def read_pty(fd, timeout=10):
	r, _, _ = select.select([fd], [], [], timeout)
	assert r, "nothing arrived on the terminal"
	return os.read(fd, 100)


def tree_state(root):
	out = []
	for d, dirs, files in os.walk(root):
		for n in dirs + files:
			st = os.lstat(os.path.join(d, n))
			out.append((os.path.join(d, n), st.st_mode, st.st_size, st.st_mtime_ns))
	return sorted(out)


@pytest.mark.parametrize("cmd,status", [
	("exit 0", 0),
	("exit 7", 7),
	("exit 255", 255),
	("kill -TERM $$", 128 + signal.SIGTERM),
	("kill -KILL $$", 128 + signal.SIGKILL),
	(["/no/such/program"], 127),
	(["/etc/passwd"], 126),
])
def test_exit_status_is_the_commands(cmd, status):
	assert run(cmd).returncode == status


def test_output_and_input_are_the_commands():
	r = run("read line; echo \"out:$line\"; echo err >&2", input="hello\n")
	assert (r.stdout, r.stderr) == ("out:hello\n", "err\n")


def test_router_view_inside():
	r = run("""
		echo "pid=$$ host=$(hostname)"
		readlink /var; readlink /bin/sh
		ls /dev | sort | tr '\\n' ' '; echo
		stat -c '%a %F' /tmp /proc/1
		head -c 4 /dev/zero | od -An -c | tr -d ' \\n'; echo
		echo x > /dev/null && head -c 8 /dev/urandom | wc -c
		mount | awk '{print $3, $5}' | grep -E '^/(proc|tmp|dev|dev/pts) '
		env | sort | tr '\\n' ' '
	""")
	assert r.returncode == 0, r.stderr
	lines = r.stdout.splitlines()
	assert lines[0] == "pid=2 host=Qelm"
	assert lines[1:3] == ["tmp", "busybox"]
	for node in "full null ptmx pts random shm tty urandom zero".split():
		assert node in lines[3].split()
	assert lines[4:6] == ["1777 directory", "555 directory"]
	assert lines[6] == "\\0\\0\\0\\0"
	assert lines[7] == "8"
	assert lines[8:12] == ["/tmp tmpfs", "/proc proc", "/dev tmpfs", "/dev/pts devpts"]
	env = [v for v in lines[12].split() if not v.startswith("TERM=")]
	assert env == ["HOME=/root", "INITRAMFS=1", "LOGNAME=root", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
		"PWD=/", "SHELL=/bin/ash", "SHLVL=1", "USER=root"]


def test_only_loopback_and_it_is_up():
	r = run("ip -o link | cut -d' ' -f2; ip -o addr show lo | awk '{print $4}'; "
		"ping -c1 -W1 127.0.0.1 >/dev/null && echo ping-ok; ping -c1 -W1 192.0.2.1 >/dev/null 2>&1 || echo no-route")
	assert r.stdout.split() == ["lo:", "127.0.0.1/8", "::1/128", "ping-ok", "no-route"], r.stderr


def test_host_unchanged(tmp_path):
	mounts, tree = host_mounts(), tree_state(sandbox.ROOTFS)
	mark = tmp_path / "outside"
	r = run("""
		set -e
		echo changed > /etc/passwd; rm -f /bin/ls; mkdir /etc/new; echo x > /var/run/y
		hostname other; ip link set lo down
		mount -t tmpfs none /mnt
		mkdir -p %s; echo x > %s
	""" % (tmp_path, mark))
	assert r.returncode == 0, r.stderr
	assert not mark.exists()
	assert host_mounts() == mounts
	assert tree_state(sandbox.ROOTFS) == tree
	assert os.uname().nodename != "other"
	assert not [p for p in os.listdir("/tmp") if p.startswith("qelm-sandbox.")]


@pytest.mark.parametrize("how", ["exit", "crash", "runner-killed"])
def test_every_process_ends_with_the_sandbox(how):
	marker = "marker-" + uuid.uuid4().hex
	# One child that ignores SIGTERM, one in a session of its own.
	script = ("trap '' TERM HUP; sh -c \"trap '' TERM HUP; sleep 600; :\" %s & "
		"setsid sh -c 'sleep 600; :' %s & sleep 0.2; " % (marker, marker))
	mounts = host_mounts()
	if how == "runner-killed":
		proc = subprocess.Popen([str(sandbox.SANDBOX), "--", "/bin/sh", "-c", script + "wait"])
		for _ in range(100):
			if len(host_procs(marker)) == 2:
				break
			time.sleep(0.05)
		assert len(host_procs(marker)) == 2
		proc.kill()
		proc.wait()
	else:
		r = run(script + ("exit 0" if how == "exit" else "kill -SEGV $$"))
		assert r.returncode == (0 if how == "exit" else 128 + signal.SIGSEGV)
	for _ in range(100):
		if not host_procs(marker):
			break
		time.sleep(0.05)
	assert host_procs(marker) == []
	assert host_mounts() == mounts


def test_layers_go_over_the_tree_in_order(tmp_path):
	a = layer(tmp_path, {"/etc/config/a": "a1\n", "/etc/config/both": "a\n", "/var/state/s": "tmp file\n",
		"/etc/passwd": "root:x:0:0::/root:/bin/ash\n"}, name="a")
	b = layer(tmp_path, {"/etc/config/both": "b\n", "/sys/devices/platform/leds/x": "0\n"},
		modes={"/etc/config/both": 0o600}, name="b")
	before = tree_state(tmp_path)
	r = run("cat /etc/config/a /etc/config/both /tmp/state/s /sys/devices/platform/leds/x /etc/passwd; "
		"stat -c %a /etc/config/both; test -x /bin/busybox && echo tree; "
		"rm /etc/config/a; echo changed > /etc/config/both", layers=[a, b])
	assert r.stdout == "a1\nb\ntmp file\n0\nroot:x:0:0::/root:/bin/ash\n600\ntree\n", r.stderr
	assert tree_state(tmp_path) == before
	r = run("cat /etc/config/both", layers=[b, a])
	assert r.stdout == "a\n"


def test_layer_with_var_directory_is_refused(tmp_path):
	bad = tmp_path / "bad" / "var"
	bad.mkdir(parents=True)
	r = run("true", layers=[tmp_path / "bad"])
	assert r.returncode == 125 and "/var" in r.stderr


def test_dev_binds_devices_files_and_follows_links(tmp_path):
	m1, s1 = pty.openpty()
	m2, s2 = pty.openpty()
	link = tmp_path / "modem"
	later = tmp_path / "appears-later"
	os.symlink(os.ttyname(s1), link)
	data = tmp_path / "mtd2"
	data.write_bytes(b"factory")
	devs = {"ttyUSB3": link, "ttyS1": os.ttyname(s2), "mtd2": data, "ttyUSB9": later}
	proc = subprocess.Popen([str(sandbox.SANDBOX)] + sum([["--dev", "%s=%s" % kv] for kv in devs.items()], [])
		+ ["--", "/bin/sh", "-c", """
			test -c /dev/ttyUSB3 && test -c /dev/ttyS1 && test ! -e /dev/ttyUSB9 && cat /dev/mtd2
			echo first > /dev/ttyUSB3; echo serial > /dev/ttyS1
			read go
			echo second > /dev/ttyUSB3; test -c /dev/ttyUSB9 && echo yes
			echo x > /dev/mtd2
		"""], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
	assert read_pty(m1) == b"first\r\n"
	assert read_pty(m2) == b"serial\r\n"
	# The modem hangs up and comes back on a new terminal.
	m3, s3 = pty.openpty()
	os.unlink(link)
	os.symlink(os.ttyname(s3), link)
	os.symlink(os.ttyname(s3), later)
	out, err = proc.communicate("go\n", timeout=30)
	assert (proc.returncode, out) == (0, "factoryyes\n"), err
	assert read_pty(m3) == b"second\r\n"
	assert data.read_bytes() == b"x\n"   # a bound file is the host's file
	assert os.readlink(link) == os.ttyname(s3)


@pytest.mark.parametrize("name", ["../x", "/abs", "pts", "null", "a//b"])
def test_dev_bad_names_are_refused(name):
	r = run("true", devs={name: "/dev/null"})
	assert r.returncode == 125 and "bad device name" in r.stderr


def test_keep_leaves_result_and_changes(tmp_path):
	keep = tmp_path / "keep"
	lay = layer(tmp_path, {"/etc/config/x": "layer\n"})
	r = run("echo run > /var/run/state; echo new > /etc/config/y; rm /etc/config/x; "
		"echo t > /tmp/t; mkdir -p /root/d", layers=[lay], keep=keep)
	assert r.returncode == 0, r.stderr
	root, upper = keep / "root", keep / "upper"
	assert (root / "tmp/run/state").read_text() == "run\n"
	assert (root / "var/run/state").read_text() == "run\n"
	assert (root / "etc/config/y").read_text() == "new\n"
	assert not (root / "etc/config/x").exists()
	assert (root / "bin/busybox").is_file()
	assert (upper / "tmp/t").read_text() == "t\n"
	assert not (upper / "bin").exists()
	assert sorted(os.listdir(keep)) == ["root", "upper"]
	# A second run into the same directory starts afresh.
	r = run("test -e /etc/config/y || echo fresh", keep=keep)
	assert r.stdout == "fresh\n"


def test_enter_runs_inside_the_running_sandbox(tmp_path):
	with Sandbox(boot=False, env={"QELM_X": "1"}) as sb:
		r = sb.exec("echo hi > /tmp/from-exec; echo $QELM_X; hostname; ps -o pid,args | grep -c 'sleep 2147483647$'")
		assert r.stdout.split() == ["1", "Qelm", "1"], r.stderr
		assert sb.read("/var/from-exec") == "hi\n"
		assert sb.exec("exit 9").returncode == 9
		assert sb.exec(["cat"], input="data").stdout == "data"
		assert sb.exists("/tmp/from-exec") and not sb.exists("/tmp/nothing")
		with pytest.raises(FileNotFoundError):
			sb.read("/tmp/nothing")
		pid = sb.pid
	assert sb.proc.returncode == 0
	for other in (pid, os.getpid(), 1):
		r = subprocess.run([str(sandbox.SANDBOX), "--enter", str(other), "--", "true"], capture_output=True, text=True)
		assert (r.returncode, r.stderr) == (125, "sandbox: no sandbox runs as process %d\n" % other)


def test_stop_ends_a_command_that_ignores_sigterm():
	sb = Sandbox(boot=False).start("trap '' TERM; echo up; : > /tmp/up; while :; do sleep 1; done")
	assert sb.wait_for("/tmp/up")
	t = time.monotonic()
	out = sb.stop()
	assert out.returncode == 128 + signal.SIGKILL and out.stdout == "up\n"
	assert time.monotonic() - t < 60


def test_boot_runs_the_command_under_the_boot_sequence():
	r = run("echo ran", boot=True)
	if (sandbox.ROOTFS / "usr/lib/sandbox/boot").exists():
		assert r.returncode == 0 and "ran" in r.stdout, r.stderr
	else:
		assert r.returncode == 125 and "/usr/lib/sandbox/boot is not in the tree" in r.stderr
