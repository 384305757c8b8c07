"""HTTP to the web server of a running sandbox, for system tests.

The test process reaches the router's web server through sockets made in the
sandbox's network namespace (setns(2) in a short-lived thread; the socket
stays in that namespace), so nothing listens outside the sandbox.

    wait_web(sb, port=80, timeout=15)      until the web server takes connections
    boot(layers, objects=("session",), devs=None, board=None, apply_rollback=None)
                                           -> a booted sandbox.Sandbox (of the board
                                           fixture board, see sandbox.py) whose web
                                           server is up and whose bus has objects;
                                           with apply_rollback, the web interface's
                                           apply waits that many seconds for its
                                           confirmation and holds off none
    request(sb, method, path, body=None, headers=None, port=80, timeout=30)
        -> Response(status, headers (lower-case names), body bytes); .json(), .text
    post_form(sb, path, fields)            application/x-www-form-urlencoded
    post_multipart(sb, path, fields, files={"name": (filename, bytes)})
    rpc(sb, body)                          POST a JSON-RPC body (dict, list or raw
                                           text) to /ubus -> Response
    call(sb, sid, obj, method, args=None)  one `call` -> its result list
                                           ([status] or [status, reply]); raises
                                           RpcError(code, message) for an error
    login(sb, username="root", password="") -> Session with .sid, .token and
                                           .data, logged in through /ubus
    UNAUTHENTICATED                        the all-zero session id
    password_hash(password, prefix="$6$")  a crypt(3) hash with a random salt
                                           ("$1$" MD5, "$5$" SHA-256, "$6$" SHA-512)
    root_shadow(password)                  the firmware's /etc/shadow text with
                                           root's password set
    Forward(sb, host_port, port=80).start() relays connections to 127.0.0.1:host_port
                                           on the host to the sandbox's port; .stop()
"""

import ctypes
import http.client
import json
import os
import secrets
import select
import socket
import threading
import time
import urllib.parse
import uuid

CLONE_NEWNET = 0x40000000
UNAUTHENTICATED = "0" * 32

_libc = ctypes.CDLL(None, use_errno=True)
_crypt = ctypes.CDLL("libcrypt.so.1")
_crypt.crypt.restype = ctypes.c_char_p
_crypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]


def password_hash(password, prefix="$6$"):
	salt = "".join(secrets.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./")
		for _ in range(8 if prefix == "$1$" else 16))
	return _crypt.crypt(password.encode(), (prefix + salt).encode()).decode()


def root_shadow(password):
	"""The staged firmware's /etc/shadow with a hash of password for root;
	its other lines as they are."""
	import sandbox
	with open(sandbox.ROOTFS / "etc" / "shadow") as f:
		lines = [l.rstrip("\n") for l in f if l.strip()]
	hashed = password_hash(password)
	return "\n".join(("root:%s:%s" % (hashed, l.split(":", 2)[2])) if l.startswith("root:") else l
		for l in lines) + "\n"


def _socket_in(pid, family=socket.AF_INET):
	"""A new TCP socket in the network namespace of process pid."""
	out = {}

	def work():
		fd = os.open("/proc/%d/ns/net" % pid, os.O_RDONLY)
		try:
			if _libc.setns(fd, CLONE_NEWNET) != 0:
				e = ctypes.get_errno()
				out["error"] = OSError(e, "setns: " + os.strerror(e))
				return
			out["sock"] = socket.socket(family, socket.SOCK_STREAM)
		finally:
			os.close(fd)

	t = threading.Thread(target=work)
	t.start()
	t.join()
	if "error" in out:
		raise out["error"]
	return out["sock"]


class _Connection(http.client.HTTPConnection):
	def __init__(self, pid, host, port, timeout):
		super().__init__(host, port, timeout=timeout)
		self._pid = pid

	def connect(self):
		family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
		self.sock = _socket_in(self._pid, family)
		self.sock.settimeout(self.timeout)
		self.sock.connect((self.host, self.port))


class Response:
	def __init__(self, status, headers, body):
		self.status, self.headers, self.body = status, headers, body

	@property
	def text(self):
		return self.body.decode("utf-8", "replace")

	def json(self):
		return json.loads(self.body)

	def __repr__(self):
		return "Response(%d, %r, %r)" % (self.status, self.headers, self.body[:200])


def request(sb, method, path, body=None, headers=None, port=80, host="127.0.0.1", timeout=30):
	conn = _Connection(sb.pid, host, port, timeout)
	try:
		if isinstance(body, str):
			body = body.encode()
		conn.request(method, path, body=body, headers=headers or {})
		r = conn.getresponse()
		data = r.read()
		hdrs = {}
		for k, v in r.getheaders():
			k = k.lower()
			hdrs[k] = hdrs[k] + ", " + v if k in hdrs else v
		return Response(r.status, hdrs, data)
	finally:
		conn.close()


def wait_web(sb, port=80, timeout=15):
	"""Waits until the web server accepts connections on port."""
	deadline = time.monotonic() + timeout
	while True:
		s = _socket_in(sb.pid)
		try:
			s.settimeout(2)
			s.connect(("127.0.0.1", port))
			return
		except OSError:
			if time.monotonic() > deadline:
				raise TimeoutError("the web server did not come up on port %d" % port)
			time.sleep(0.1)
		finally:
			s.close()


def boot(layers, objects=("session",), devs=None, timeout=60, board=None, apply_rollback=None):
	import sandbox
	sb = sandbox.Sandbox(layers=layers, devs=devs, boot=True, board=board).start(timeout=timeout)
	try:
		wait_web(sb)
		for obj in objects:
			sandbox.wait_until(lambda: sb.exec(["ubus", "list", obj]).returncode == 0, what="bus object " + obj)
		if apply_rollback is not None:
			sb.exec("uci set luci.apply=internal && uci set luci.apply.rollback=%d && "
				"uci set luci.apply.holdoff=0 && uci commit luci" % apply_rollback, check=True)
	except BaseException:
		sb.stop()
		raise
	return sb


def post_form(sb, path, fields, **kw):
	body = urllib.parse.urlencode(fields)
	return request(sb, "POST", path, body,
		{"Content-Type": "application/x-www-form-urlencoded"}, **kw)


def multipart(fields, files=None):
	"""(body bytes, content type) of a multipart/form-data form: fields (a
	dict or a list of pairs) first, then files {name: (filename, bytes)}, in
	the order given."""
	boundary = "----qelm" + uuid.uuid4().hex
	out = b""
	for name, value in (fields.items() if hasattr(fields, "items") else fields):
		if isinstance(value, str):
			value = value.encode()
		out += b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (
			boundary.encode(), name.encode(), value)
	for name, (filename, data) in (files or {}).items():
		out += b"--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n" \
			b"Content-Type: application/octet-stream\r\n\r\n%s\r\n" % (
			boundary.encode(), name.encode(), filename.encode(), data)
	out += b"--%s--\r\n" % boundary.encode()
	return out, "multipart/form-data; boundary=" + boundary


def post_multipart(sb, path, fields, files=None, **kw):
	body, ctype = multipart(fields, files)
	return request(sb, "POST", path, body, {"Content-Type": ctype}, **kw)


def rpc(sb, body, **kw):
	if not isinstance(body, (str, bytes)):
		body = json.dumps(body)
	return request(sb, "POST", "/ubus", body, {"Content-Type": "application/json"}, **kw)


class RpcError(Exception):
	def __init__(self, code, message):
		super().__init__("%s (%s)" % (message, code))
		self.code, self.message = code, message


_ids = [0]


def call(sb, sid, obj, method, args=None, **kw):
	_ids[0] += 1
	r = rpc(sb, {"jsonrpc": "2.0", "id": _ids[0], "method": "call",
		"params": [sid, obj, method, args or {}]}, **kw)
	if r.status != 200:
		raise RpcError(r.status, r.text)
	msg = r.json()
	if "error" in msg:
		raise RpcError(msg["error"]["code"], msg["error"]["message"])
	return msg["result"]


class Session:
	def __init__(self, reply):
		self.sid = reply["ubus_rpc_session"]
		self.data = reply.get("data", {})
		self.token = self.data.get("token")
		self.reply = reply


def login(sb, username="root", password="", **kw):
	"""Logs in through the bus gateway; the Session, or RpcError."""
	res = call(sb, UNAUTHENTICATED, "session", "login",
		{"username": username, "password": password}, **kw)
	if res[0] != 0:
		raise RpcError(res[0], "login refused")
	return Session(res[1])


class Forward:
	"""Relays TCP connections made to 127.0.0.1:host_port on the host to
	127.0.0.1:port inside the sandbox, each through a socket made in the
	sandbox's network namespace."""

	def __init__(self, sb, host_port, port=80):
		self.sb, self.host_port, self.port = sb, host_port, port
		self._listener = None
		self._stop = threading.Event()

	def start(self):
		ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
		ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
		ls.bind(("127.0.0.1", self.host_port))
		ls.listen(16)
		ls.settimeout(0.5)
		self._listener = ls
		threading.Thread(target=self._accept, daemon=True).start()
		return self

	def stop(self):
		self._stop.set()
		if self._listener:
			self._listener.close()

	def _accept(self):
		while not self._stop.is_set():
			try:
				client, _ = self._listener.accept()
			except socket.timeout:
				continue
			except OSError:
				return
			threading.Thread(target=self._relay, args=(client,), daemon=True).start()

	def _relay(self, client):
		try:
			inner = _socket_in(self.sb.pid)
			inner.connect(("127.0.0.1", self.port))
		except OSError:
			client.close()
			return
		pair = {client: inner, inner: client}
		try:
			while not self._stop.is_set():
				ready, _, _ = select.select(list(pair), [], [], 0.5)
				for s in ready:
					data = s.recv(65536)
					if not data:
						return
					pair[s].sendall(data)
		except OSError:
			pass
		finally:
			client.close()
			inner.close()
