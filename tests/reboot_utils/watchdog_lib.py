"""Shared pieces of the watchdog and scheduled-reboot system tests: a booted
router with the recording reboot command and the recording modem service,
its cron table, its log and its configuration."""

import json
import shlex

import sandbox
from sandbox import wait_until

GSMD = sandbox.BUILD / "package" / "reboot_utils" / "test" / "gsmd_recorder"
GSMD_CALLS = "/tmp/gsmd.calls"
REBOOT_CALLS = "/tmp/reboot.calls"
CRONTAB = "/etc/crontabs/root"
CHECK = "/usr/sbin/ping_reboot.sh"

# An address that nothing answers inside the sandbox's loopback-only network.
UNREACHABLE = "192.0.2.1"
# A loopback address whose echo requests are dropped (see drop_pings).
SILENT = "127.0.0.9"


def package(kind, sections):
	"""UCI file text: sections is a list of (name or None, {option: value})."""
	out = []
	for name, options in sections:
		out.append("\nconfig %s%s\n" % (kind, " '%s'" % name if name else ""))
		for k, v in options.items():
			out.append("\toption %s '%s'\n" % (k, v.replace("'", "'\\''")))
	return "".join(out)


def rule(**options):
	"""Options of a watchdog rule: a ping check of 127.0.0.1 that reboots after
	two failures, changed by the keyword arguments (None drops an option)."""
	o = {"enable": "1", "type": "ping", "action": "1", "time": "5", "host": "127.0.0.1",
		"retry": "2", "time_out": "1", "packet_size": "56", "modem": "1"}
	for k, v in options.items():
		if v is None:
			o.pop(k, None)
		else:
			o[k] = v
	return o


class Router:
	"""A booted sandbox; see start_router."""

	_marks = 0

	def __init__(self, sb):
		self.sb = sb
		self.gsmd_pid = None

	def sh(self, cmd, timeout=30, check=True, input=None):
		r = self.sb.exec(cmd, timeout=timeout, input=input)
		if check:
			assert r.returncode == 0, "%s: status %d\n%s%s" % (cmd, r.returncode, r.stdout, r.stderr)
		return r

	def write(self, path, text, mode=None):
		self.sh("cat >%s" % shlex.quote(path), input=text)
		if mode is not None:
			self.sh(["chmod", "%o" % mode, path])

	def remove(self, *paths):
		self.sh(["rm", "-f"] + list(paths))

	def read(self, path):
		r = self.sb.exec(["cat", path])
		return r.stdout if r.returncode == 0 else None

	# -- configuration

	def set_package(self, name, text):
		self.write("/etc/config/" + name, text)

	def uci_set(self, pkg, assignments):
		"""`uci set` of each "section[.option]=value" of the package, values
		passed as they are, then one commit."""
		self.sh(["sh", "-c", 'p="$1"; shift; for a; do uci set "$p.$a" || exit 1; done; uci commit "$p"',
			"sh", pkg] + list(assignments))

	def show(self, what):
		"""`uci show` as {key: value}, values without their quotes."""
		r = self.sb.exec(["uci", "-q", "show", what])
		out = {}
		for l in r.stdout.splitlines():
			k, _, v = l.partition("=")
			out[k] = v[1:-1] if v.startswith("'") and v.endswith("'") else v
		return out

	def get(self, key):
		r = self.sb.exec(["uci", "-q", "get", key])
		return r.stdout.rstrip("\n") if r.returncode == 0 else None

	def names(self, pkg):
		"""Generated names of the package's sections, in file order."""
		r = self.sh(["uci", "-X", "show", pkg])
		return [l.split("=", 1)[0].split(".")[1] for l in r.stdout.splitlines()
			if l.count(".") == 1 and "=" in l]

	# -- the cron table and cron

	def crontab(self):
		"""Lines of the cron table; None when there is none."""
		text = self.read(CRONTAB)
		return None if text is None else text.splitlines()

	def crond_pid(self):
		r = self.sb.exec("pidof crond")
		return r.stdout.split()[0] if r.returncode == 0 and r.stdout.split() else None

	def service(self, action, name):
		return self.sh(["/etc/init.d/" + name, action], check=False)

	# -- the system log

	def log_mark(self):
		"""Logs a mark of its own and returns it (the log is a ring buffer:
		a count of lines would not stay put)."""
		Router._marks += 1
		mark = "mark-%d-%d" % (id(self), Router._marks)
		self.sh(["logger", "-t", MARK_TAG, mark])
		return mark

	def log_lines(self, since=None):
		"""Lines of the system log after the mark `since` (all without one)."""
		return after_mark(self.sh("logread").stdout.splitlines(), since)

	def log(self, tag, since=None):
		"""Messages under tag that were logged after the mark `since`."""
		return messages(self.log_lines(since), tag)

	# -- recorders

	def start_gsmd(self, reply=None):
		"""(Re)starts the recording modem service; reply is the object that
		get_modems returns (None: no data)."""
		self.stop_gsmd()
		self.remove(GSMD_CALLS)
		args = [GSMD_PATH, GSMD_CALLS] + ([json.dumps(reply)] if reply is not None else [])
		r = self.sh("%s </dev/null >/dev/null 2>&1 & echo $!" % " ".join(shlex.quote(a) for a in args))
		self.gsmd_pid = r.stdout.strip()
		wait_until(lambda: self.sb.exists(GSMD_CALLS), what="the modem service")

	def stop_gsmd(self):
		if self.gsmd_pid:
			self.sb.exec(["kill", self.gsmd_pid])
			wait_until(lambda: self.sb.exec("ubus list gsmd").returncode != 0, what="gsmd to leave")
			self.gsmd_pid = None

	def gsmd_calls(self):
		"""[(method, arguments)] recorded by the modem service."""
		text = self.read(GSMD_CALLS) or ""
		return [(l.split(" ", 1)[0], json.loads(l.split(" ", 1)[1])) for l in text.splitlines()]

	def reboots(self):
		return (self.read(REBOOT_CALLS) or "").splitlines()

	def clear_records(self, *more):
		"""Forgets the recorded reboots and modem service calls, and removes
		the files more."""
		self.sh("rm -f %s %s; [ ! -f %s ] || : >%s" % (REBOOT_CALLS, " ".join(shlex.quote(m) for m in more),
			GSMD_CALLS, GSMD_CALLS))

	def drop_pings(self, address=SILENT):
		"""Echo requests to address go unanswered from now on."""
		self.sh(["iptables", "-A", "INPUT", "-p", "icmp", "-d", address, "-j", "DROP"])

	# -- the check

	def check(self, section, timeout=30):
		return self.sh([CHECK, section], timeout=timeout, check=False)

	def run_check(self, section, sets=(), timeout=30):
		"""One exec: the `uci set`s of sets (committed), then the check of
		section -> (its exit status, the section's current_try after it or
		None, its log messages)."""
		Router._marks += 1
		mark = "mark-%d-%d" % (id(self), Router._marks)
		r = self.sh(["sh", "-c", RUN_CHECK, "sh", mark, section] + list(sets), timeout=timeout)
		out = r.stdout.split("\n")
		return int(out[0]), out[1] if out[1] != "-" else None, messages(after_mark(out[2:], mark), "ping_reboot.sh")


GSMD_PATH = "/usr/bin/gsmd_recorder"

RUN_CHECK = r"""
p=ping_reboot
mark="$1"
s="$2"
shift 2
for a; do uci set "$p.$a" || exit 99; done
[ $# -eq 0 ] || uci commit "$p" || exit 99
logger -t watchdog-test "$mark"
/usr/sbin/ping_reboot.sh "$s" >/dev/null 2>&1
echo "$?"
uci -q get "$p.$s.current_try" || echo -
logread
"""

MARK_TAG = "watchdog-test"


def after_mark(lines, mark):
	"""The lines after the one that carries mark (all when mark is None)."""
	if mark is None:
		return lines
	for i in range(len(lines) - 1, -1, -1):
		if lines[i].endswith(" %s: %s" % (MARK_TAG, mark)):
			return lines[i + 1:]
	raise AssertionError("log mark %s not found" % mark)


def messages(lines, tag):
	"""The messages of system log lines that carry tag."""
	out = []
	for l in lines:
		head, sep, msg = l.partition(" %s: " % tag)
		if sep and head.split()[-1].endswith((".notice", ".info", ".err", ".warn", ".debug")):
			out.append(msg)
	return out


def router_layers(tmp_path, files=None, modes=None, layers=("recording-reboot",)):
	"""Layers of a test router: the given shared layers, then one with the
	recording modem service and the files given."""
	conf = {GSMD_PATH: GSMD.read_bytes()}
	conf.update(files or {})
	m = {GSMD_PATH: 0o755}
	m.update(modes or {})
	return list(layers) + [sandbox.layer(tmp_path, files=conf, modes=m, name="watchdog")]


def start_router(tmp_path, files=None, modes=None, layers=("recording-reboot",), boot=True):
	sb = sandbox.Sandbox(layers=router_layers(tmp_path, files, modes, layers), boot=boot)
	sb.start()
	return Router(sb)
