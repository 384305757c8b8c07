"""Shared pieces of the serial-port server's tests: the `ser2net` package as
text, the server's instances, a pseudo-terminal standing in for the serial
port, and TCP clients inside a sandbox's network namespace."""

import json
import os
import socket
import time
import tty

from sandbox import poll, wait_until
from web import _socket_in as socket_in

SCRIPT = "/etc/init.d/ser2net"
CONF = "/var/etc/ser2net.conf"
HEADER = "# Written by /etc/init.d/ser2net from /etc/config/ser2net.\n"

# The shipped package's sections, in order: (type, name, options); a list
# value is a list option.
GLOBAL = ("ser2net", "global", {"enabled": "1"})
CONTROLPORT = ("controlport", None, {"enabled": "0", "host": "127.0.0.1", "port": "2000"})
DEFAULT = ("default", None, {"speed": "115200", "databits": "8", "parity": "none", "stopbits": "1",
	"rtscts": "false", "local": "false", "remctl": "false"})
PROXY = ("proxy", None, {"enabled": "1", "port": "2502", "protocol": "telnet", "timeout": "0",
	"device": "/dev/ttyS0", "baudrate": "9600", "databits": "8", "parity": "none", "stopbits": "1",
	"rtscts": "false", "local": "false", "xonxoff": "false", "options": [""]})


def quote(value):
	return "'" + value.replace("'", "'\\''") + "'"


def section(base, **changes):
	"""A copy of section base with options changed (None removes one)."""
	kind, name, opts = base
	opts = dict(opts)
	for k, v in changes.items():
		if v is None:
			opts.pop(k, None)
		else:
			opts[k] = v
	return (kind, name, opts)


def package(*sections):
	"""The UCI text of the given sections."""
	text = ""
	for kind, name, opts in sections:
		text += "config %s%s\n" % (kind, " " + quote(name) if name else "")
		for k, v in opts.items():
			for item in (v if isinstance(v, list) else [v]):
				text += "\t%s %s %s\n" % ("list" if isinstance(v, list) else "option", k, quote(item))
		text += "\n"
	return text


def instances(sb):
	r = sb.exec(["ubus", "call", "service", "list", json.dumps({"name": "ser2net"})])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout or "{}").get("ser2net", {}).get("instances", {})


def running(sb):
	"""The running instance's record, or None."""
	inst = instances(sb).get("instance1")
	return inst if inst and inst.get("running") else None


def server_pids(sb):
	return sorted(int(p) for p in sb.exec("pidof ser2net").stdout.split())


def log_mark(sb, name):
	"""Marks the system log; log_since(sb, name) gives the lines after it."""
	assert sb.exec(["logger", "-t", "test", "mark " + name]).returncode == 0


def log_since(sb, name):
	"""The lines logged between the mark and now. The system log takes its
	messages in order, but in its own time: a second mark, once it is in the
	log, shows that everything logged before it is there too."""
	log_mark(sb, name + " end")

	def between():
		lines = sb.exec("logread").stdout.splitlines()
		ends = [i for i, l in enumerate(lines) if l.endswith("test: mark %s end" % name)]
		if not ends:
			return None
		marks = [i for i, l in enumerate(lines[:ends[-1]]) if l.endswith("test: mark " + name)]
		assert marks, "the log lost its mark"
		return [lines[marks[-1] + 1:ends[-1]]]

	return wait_until(between, what="the system log")[0]


class Pty:
	"""A pseudo-terminal in raw mode; .path is the terminal the server opens
	(bound at /dev/ttyS0 with --dev), the test reads and writes the master.
	The test keeps the terminal open itself, so the master never sees the
	end of the line when the server closes it."""

	def __init__(self):
		self.master, self.slave = os.openpty()
		tty.setraw(self.slave)
		self.path = os.ttyname(self.slave)
		os.set_blocking(self.master, False)

	def write(self, data):
		os.write(self.master, data)

	def read(self, want, timeout=15):
		"""Reads until want bytes came (or the time ran out); the bytes."""
		data = b""
		deadline = time.monotonic() + timeout
		while len(data) < want and time.monotonic() < deadline:
			try:
				data += os.read(self.master, 4096)
			except BlockingIOError:
				time.sleep(0.02)
		return data

	def drain(self):
		while True:
			try:
				if not os.read(self.master, 4096):
					return
			except (BlockingIOError, OSError):
				return

	def close(self):
		os.close(self.master)
		os.close(self.slave)


def connect(sb, port, host="127.0.0.1", timeout=10):
	"""A TCP connection to host:port in the sandbox's network namespace, or
	None when refused."""
	sock = socket_in(sb.pid)
	sock.settimeout(timeout)
	try:
		sock.connect((host, port))
	except ConnectionRefusedError:
		sock.close()
		return None
	return sock


def listening(sb, port):
	s = connect(sb, port)
	if s is None:
		return False
	s.close()
	return True


def wait_listening(sb, port, timeout=15):
	return poll(lambda: listening(sb, port), timeout) is not None


IAC, SB, SE = 255, 250, 240


class Telnet:
	"""The data of a telnet connection with the option negotiation taken out
	(the server offers its options at once; nothing needs an answer here)."""

	def __init__(self, sock):
		self.sock = sock
		self.raw = b""
		self.data = b""
		self.commands = []
		self._pending = b""

	def _parse(self):
		buf, i, out = self._pending, 0, bytearray()
		while i < len(buf):
			b = buf[i]
			if b != IAC:
				out.append(b)
				i += 1
				continue
			if i + 1 >= len(buf):
				break
			cmd = buf[i + 1]
			if cmd == IAC:
				out.append(IAC)
				i += 2
			elif 251 <= cmd <= 254:
				if i + 2 >= len(buf):
					break
				self.commands.append(bytes(buf[i:i + 3]))
				i += 3
			elif cmd == SB:
				end = buf.find(bytes([IAC, SE]), i + 2)
				if end < 0:
					break
				self.commands.append(bytes(buf[i:end + 2]))
				i = end + 2
			else:
				self.commands.append(bytes(buf[i:i + 2]))
				i += 2
		self._pending = buf[i:]
		self.data += bytes(out)

	def read(self, want, timeout=15):
		"""Reads until want data bytes came; all data bytes so far."""
		deadline = time.monotonic() + timeout
		while len(self.data) < want and time.monotonic() < deadline:
			self.sock.settimeout(max(0.05, deadline - time.monotonic()))
			try:
				chunk = self.sock.recv(4096)
			except socket.timeout:
				break
			if not chunk:
				break
			self.raw += chunk
			self._pending += chunk
			self._parse()
		return self.data

	def send(self, data):
		"""Sends data, its 0xff bytes doubled as telnet wants."""
		self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))


def read_raw(sock, want, timeout=15):
	data = b""
	deadline = time.monotonic() + timeout
	while len(data) < want and time.monotonic() < deadline:
		sock.settimeout(max(0.05, deadline - time.monotonic()))
		try:
			chunk = sock.recv(4096)
		except socket.timeout:
			break
		if not chunk:
			break
		data += chunk
	return data
