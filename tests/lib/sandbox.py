"""Harness for system tests: run the staged firmware inside tools/sandbox.

Constants
    TOP      the source tree ($QELM_TOP, else found from this file)
    BUILD    the build directory ($QELM_BUILD, else TOP/build)
    ROOTFS   the staged root tree ($QELM_ROOTFS, else BUILD/rootfs)
    LAYERS   the shared fixture layers, TOP/tests/layers
    SANDBOX  the runner, TOP/tools/sandbox
    BOARDS   the compiled device trees, BUILD/board (vt-47.dtb, vt-26.dtb)

One-shot commands
    run(cmd, layers=(), devs=None, boot=False, timeout=60, keep=None,
        input=None, env=None, board=None) -> subprocess.CompletedProcess (text)
        cmd is a list (argv) or a string (run by /bin/sh -c inside).
        layers: directories laid over the tree in order; a bare name such as
        "vt47" means LAYERS/vt47. devs: {"ttyUSB3": host_path, ...}.
        keep: a directory that keeps the result (keep/root is the tree as the
        command left it, keep/upper what it changed, /tmp and /var included).
        env: extra environment variables inside. board: the board fixture
        of a compiled device tree (tools/sandbox --board), a path or a bare
        name such as "vt-47" (BOARDS/vt-47.dtb): LED class devices,
        /proc/mtd and /dev/mtd*, /tmp/sysinfo, eth0; unless devs names mtd2,
        the board has its factory data there (a private copy of the
        factory-vt47 layer's block). On time-out the sandbox is stopped and
        subprocess.TimeoutExpired is raised.

Long-lived sandboxes
    with Sandbox(layers=..., devs=..., boot=True, keep=None, env=None, board=None) as sb:
        sb.exec("uci show network", timeout=30, check=False, input=None, env=None)
        sb.read("/var/qelm_modems.json")      # text of a file inside
        sb.exists("/var/run/x.pid")
        sb.wait_for("/tmp/state", timeout=10) # until the file exists
    out = sb.stop()     # CompletedProcess of the whole sandbox (output so far)
    Sandbox(...).start(cmd=None, timeout=30) starts one without `with`; by
    default it runs (under the boot sequence when boot=True) a command that
    waits until stop(), and start() returns once that command runs, i.e.
    after boot. With cmd given, start() returns once the sandbox is set up.
    stop() sends SIGTERM (the boot sequence then shuts down) and waits.
    sb.pid is the host PID of the sandbox's init.

Waiting
    poll(fn, timeout=15, step=0.1) -> the first true value fn returns, called
        every step seconds; None if there was none in timeout seconds.
    wait_until(fn, timeout=15, step=0.1, what="condition") -> the same value;
        TimeoutError ("timed out waiting for " + what) instead of None.

Programs inside a long-lived sandbox
    start_bus(sb) starts the bus daemon /sbin/ubusd (log in /tmp/ubusd.log)
        and waits until `ubus list` answers.
    p = Background(sb, "name"); p.start("/usr/bin/x 'arg'") runs the shell
        command in the background: standard input /dev/null, output, error,
        PID and exit status into /tmp/name.out, .err, .pid and .rc; start()
        returns once the PID is known (p.pid). p.out(), p.err() (text so far),
        p.exit_status(timeout=15) (waits for it), p.stop() (SIGTERM, then the
        exit status).
    read_text(sb, path) -> text of a file inside, "" while it does not exist.

Fixtures
    layer(tmp_path, files={"/etc/config/x": "text", ...}, modes={"/etc/x": 0o600},
          name="layer") -> pathlib.Path of a new layer directory. Values are
    str or bytes; None makes an empty directory. Paths under /var/ go to /tmp/
    (on the router /var is a link to /tmp).
"""

import atexit
import ctypes
import os
import pathlib
import signal
import subprocess
import tempfile
import time

TOP = pathlib.Path(os.environ.get("QELM_TOP") or pathlib.Path(__file__).resolve().parents[2])
BUILD = pathlib.Path(os.environ.get("QELM_BUILD") or TOP / "build")
ROOTFS = pathlib.Path(os.environ.get("QELM_ROOTFS") or BUILD / "rootfs")
LAYERS = TOP / "tests" / "layers"
SANDBOX = TOP / "tools" / "sandbox"
BOARDS = BUILD / "board"

READY = "/tmp/.sandbox-ready"
WAIT_CMD = "trap 'exit 0' TERM INT HUP; : >" + READY + "; sleep 2147483647 & wait"

_live = set()


def _die_with_parent():
	ctypes.CDLL(None).prctl(1, signal.SIGTERM, 0, 0, 0)  # PR_SET_PDEATHSIG


def _argv(cmd):
	return ["/bin/sh", "-c", cmd] if isinstance(cmd, str) else [str(c) for c in cmd]


def _layer_path(l):
	if isinstance(l, str) and "/" not in l:
		return LAYERS / l
	return pathlib.Path(l)


def _board_path(b):
	if isinstance(b, str) and "/" not in b:
		return BOARDS / (b + ".dtb")
	return pathlib.Path(b)


FACTORY_BLOCK = LAYERS / "factory-vt47" / "dev" / "mtd2"


def _board_devs(board, devs, tmpdir):
	"""devs, with a copy of the factory block as mtd2 for a board without one."""
	devs = dict(devs or {})
	if board is not None and "mtd2" not in devs:
		copy = pathlib.Path(tmpdir) / "mtd2"
		copy.write_bytes(FACTORY_BLOCK.read_bytes())
		devs["mtd2"] = copy
	return devs


def _options(layers=(), devs=None, boot=False, keep=None, env=None, pidfile=None, board=None):
	opts = ["--root", str(ROOTFS)]
	if board is not None:
		opts += ["--board", str(_board_path(board))]
	for l in layers:
		opts += ["--layer", str(_layer_path(l))]
	for name, path in (devs or {}).items():
		opts += ["--dev", "%s=%s" % (name, path)]
	for k, v in (env or {}).items():
		opts += ["--env", "%s=%s" % (k, v)]
	if keep is not None:
		opts += ["--keep", str(keep)]
	if pidfile is not None:
		opts += ["--pidfile", str(pidfile)]
	if boot:
		opts.append("--boot")
	return opts


def _stop(proc, grace=15):
	if proc.poll() is None:
		proc.send_signal(signal.SIGTERM)
		try:
			proc.wait(grace)
		except subprocess.TimeoutExpired:
			proc.kill()
			proc.wait()


def run(cmd, layers=(), devs=None, boot=False, timeout=60, keep=None, input=None, env=None, board=None):
	"""Run cmd in a fresh sandbox; see the module's docstring."""
	with tempfile.TemporaryDirectory(prefix="qelm-test.") as tmp:
		devs = _board_devs(board, devs, tmp)
		return _run(cmd, layers, devs, boot, timeout, keep, input, env, board)


def _run(cmd, layers, devs, boot, timeout, keep, input, env, board):
	argv = [str(SANDBOX)] + _options(layers, devs, boot, keep, env, board=board) + ["--"] + _argv(cmd)
	proc = subprocess.Popen(argv, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
		stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, preexec_fn=_die_with_parent)
	try:
		out, err = proc.communicate(input, timeout=timeout)
	except subprocess.TimeoutExpired:
		_stop(proc)
		out, err = proc.communicate()
		raise subprocess.TimeoutExpired(argv, timeout, out, err)
	return subprocess.CompletedProcess(argv, proc.returncode, out, err)


class Sandbox:
	"""A long-lived sandbox; see the module's docstring."""

	def __init__(self, layers=(), devs=None, boot=True, keep=None, env=None, board=None):
		self.layers, self.devs, self.boot, self.keep, self.env = layers, devs, boot, keep, env
		self.board = board
		self.proc = None
		self.pid = None

	def start(self, cmd=None, timeout=30):
		self._dir = tempfile.TemporaryDirectory(prefix="qelm-test.")
		pidfile = os.path.join(self._dir.name, "pid")
		self._out = tempfile.TemporaryFile(mode="w+")
		self._err = tempfile.TemporaryFile(mode="w+")
		devs = _board_devs(self.board, self.devs, self._dir.name)
		self._argv = [str(SANDBOX)] + _options(self.layers, devs, self.boot, self.keep,
			self.env, pidfile, self.board) + ["--"] + _argv(cmd if cmd is not None else WAIT_CMD)
		self.proc = subprocess.Popen(self._argv, stdin=subprocess.DEVNULL, stdout=self._out,
			stderr=self._err, text=True, preexec_fn=_die_with_parent)
		_live.add(self)
		deadline = time.monotonic() + timeout
		while self.pid is None:
			try:
				with open(pidfile) as f:
					self.pid = int(f.read())
			except (OSError, ValueError):
				self._check_alive(deadline)
				time.sleep(0.02)
		if cmd is None:
			while not os.path.exists("/proc/%d/cwd%s" % (self.pid, READY)):
				self._check_alive(deadline)
				time.sleep(0.05)
		return self

	def _check_alive(self, deadline):
		if self.proc.poll() is not None:
			out = self.stop()
			raise RuntimeError("sandbox ended while starting (status %d):\n%s%s"
				% (out.returncode, out.stdout, out.stderr))
		if time.monotonic() > deadline:
			out = self.stop()
			raise TimeoutError("sandbox not ready in time:\n%s%s" % (out.stdout, out.stderr))

	def exec(self, cmd, timeout=30, check=False, input=None, env=None):
		"""Run cmd inside the running sandbox -> CompletedProcess (text)."""
		argv = [str(SANDBOX), "--enter", str(self.pid)]
		for k, v in dict(self.env or {}, **(env or {})).items():
			argv += ["--env", "%s=%s" % (k, v)]
		argv += ["--"] + _argv(cmd)
		return subprocess.run(argv, input=input, capture_output=True, text=True,
			timeout=timeout, check=check,
			stdin=subprocess.DEVNULL if input is None else None)

	def read(self, path):
		"""Text of file path inside the sandbox (FileNotFoundError if absent)."""
		r = self.exec(["cat", path])
		if r.returncode != 0:
			raise FileNotFoundError(r.stderr.strip() or path)
		return r.stdout

	def exists(self, path):
		return self.exec(["test", "-e", path]).returncode == 0

	def wait_for(self, path, timeout=10):
		"""Wait until path exists inside; False if it did not in time."""
		return poll(lambda: self.exists(path), timeout) is not None

	def stop(self, timeout=30):
		"""End the sandbox -> CompletedProcess with its status and output."""
		if self.proc is None:
			raise RuntimeError("sandbox not started")
		_stop(self.proc, timeout)
		_live.discard(self)
		outs = []
		for f in (self._out, self._err):
			f.seek(0)
			outs.append(f.read())
		self._dir.cleanup()
		return subprocess.CompletedProcess(self._argv, self.proc.returncode, *outs)

	def __enter__(self):
		if self.proc is None:
			self.start()
		return self

	def __exit__(self, *exc):
		if self.proc is not None and self in _live:
			self.stop()


@atexit.register
def _stop_all():
	for sb in list(_live):
		sb.stop()


def poll(fn, timeout=15, step=0.1):
	"""Calls fn until it returns a true value; that value, or None on time-out."""
	deadline = time.monotonic() + timeout
	while True:
		v = fn()
		if v:
			return v
		if time.monotonic() > deadline:
			return None
		time.sleep(step)


def wait_until(fn, timeout=15, step=0.1, what="condition"):
	"""Polls fn until it returns a true value, which is returned."""
	v = poll(fn, timeout, step)
	if v is None:
		raise TimeoutError("timed out waiting for " + what)
	return v


def read_text(sb, path):
	"""Text of file path inside sandbox sb; "" while it does not exist."""
	r = sb.exec(["cat", path])
	return r.stdout if r.returncode == 0 else ""


def start_bus(sb):
	"""Start the bus daemon inside sandbox sb; returns once it answers."""
	sb.exec("/sbin/ubusd </dev/null >/tmp/ubusd.log 2>&1 &", check=True)
	wait_until(lambda: sb.exec(["ubus", "list"]).returncode == 0, 10, step=0.02, what="ubusd")


class Background:
	"""A shell command run in the background inside a sandbox; see the
	module's docstring."""

	def __init__(self, sb, name):
		self.sb, self.name = sb, name
		self.OUT, self.ERR, self.PID, self.RC = ("/tmp/%s.%s" % (name, x) for x in ("out", "err", "pid", "rc"))
		self.pid = None

	def start(self, cmd):
		self.sb.exec("sh -c '%s </dev/null >%s 2>%s & echo $! >%s; wait $!; echo $? >%s' "
			"</dev/null >/dev/null 2>&1 &" % (cmd, self.OUT, self.ERR, self.PID, self.RC), check=True)
		self.pid = int(wait_until(lambda: read_text(self.sb, self.PID).strip(), 10, what=self.name + "'s pid"))
		return self

	def out(self):
		return read_text(self.sb, self.OUT)

	def err(self):
		return read_text(self.sb, self.ERR)

	def exit_status(self, timeout=15):
		return int(wait_until(lambda: read_text(self.sb, self.RC).strip(), timeout, what=self.name + "'s exit"))

	def stop(self):
		"""Ends the program with SIGTERM; its exit status."""
		self.sb.exec(["kill", str(self.pid)])
		return self.exit_status()


def layer(tmp_path, files=None, modes=None, name="layer"):
	"""Build a layer directory from {router path: text, bytes or None}."""
	root = pathlib.Path(tmp_path) / name
	root.mkdir(mode=0o755, parents=True, exist_ok=True)
	os.chmod(root, 0o755)

	def where(p):
		if p == "/var" or p.startswith("/var/"):
			p = "/tmp" + p[4:]
		return root / p.lstrip("/")

	def mkdirs(d):
		if not d.exists():
			mkdirs(d.parent)
			d.mkdir(mode=0o755)
			os.chmod(d, 0o755)

	for p, content in (files or {}).items():
		dst = where(p)
		if content is None:
			mkdirs(dst)
			continue
		mkdirs(dst.parent)
		if isinstance(content, bytes):
			dst.write_bytes(content)
		else:
			dst.write_text(content)
	for p, mode in (modes or {}).items():
		os.chmod(where(p), mode)
	return root
