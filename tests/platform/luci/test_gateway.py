"""The bus gateway /ubus: JSON-RPC shapes, batches, limits, the session
argument it adds, and the exec plug-in protocol behind it."""

import json

import pytest

import web
from web_fixture import login, router  # noqa: F401


def req(method, params=None, id=1):
	r = {"jsonrpc": "2.0", "id": id, "method": method}
	if params is not None:
		r["params"] = params
	return r


def error_code(resp):
	assert resp.status == 200, resp
	return resp.json()["error"]["code"]


@pytest.mark.parametrize("body,code", [
	("", -32700),
	("{", -32700),
	("{\"jsonrpc\": \"2.0\"} trailing", -32700),
	("[]", -32600),
	("42", -32600),
	("null", -32600),
	(json.dumps({"id": 1, "method": "list"}), -32600),                       # no version
	(json.dumps({"jsonrpc": "1.0", "id": 1, "method": "list"}), -32600),
	(json.dumps({"jsonrpc": "2.0", "id": 1, "method": 5}), -32600),
	(json.dumps({"jsonrpc": "2.0", "id": {"a": 1}, "method": "list"}), -32600),
	(json.dumps(req("exec")), -32601),
	(json.dumps(req("call")), -32602),
	(json.dumps(req("call", {"a": 1})), -32602),
	(json.dumps(req("call", [web.UNAUTHENTICATED, "session"])), -32602),
	(json.dumps(req("call", [web.UNAUTHENTICATED, "session", "login", []])), -32602),
	(json.dumps(req("call", [1, "session", "login", {}])), -32602),
	(json.dumps(req("call", [web.UNAUTHENTICATED, "", "login", {}])), -32602),
	(json.dumps(req("call", [web.UNAUTHENTICATED, "session", "login", {}, {}])), -32602),
	(json.dumps(req("list", "session")), -32602),
])
def test_malformed_requests(router, body, code):
	r = web.rpc(router, body)
	assert r.headers["content-type"] == "application/json"
	assert error_code(r) == code
	assert r.json()["jsonrpc"] == "2.0"


def test_errors_carry_the_request_id(router):
	r = web.rpc(router, req("nothing", id="abc")).json()
	assert r == {"jsonrpc": "2.0", "id": "abc", "error": {"code": -32601, "message": "Method not found"}}


def test_batch_answers_each_request_in_order(router):
	s = login(router, "reader")
	body = [
		req("call", [s.sid, "uci", "get", {"config": "webtest", "section": "main", "option": "value"}], 1),
		req("call", [s.sid, "uci", "set", {"config": "webtest", "section": "main", "values": {"value": "x"}}], 2),
		"not a request",
		{"jsonrpc": "2.0", "method": "list"},  # a notification: no answer
		req("list", ["session"], 3),
	]
	out = web.rpc(router, body).json()
	assert [o.get("id") for o in out] == [1, 2, None, 3]
	assert out[0]["result"] == [0, {"value": "first"}]
	assert out[1]["error"]["message"] == "Access denied"
	assert out[2]["error"]["code"] == -32600
	assert out[3]["result"] == {"session": {m: {} for m in ("login", "access", "get", "set", "destroy")}}


def test_notifications_alone_get_no_content(router):
	r = web.rpc(router, [{"jsonrpc": "2.0", "method": "list"}])
	assert r.status == 204 and r.body == b""


def test_list_of_every_object(router):
	out = web.rpc(router, req("list")).json()["result"]
	for obj in ("session", "uci", "file", "system", "service", "fixture"):
		assert obj in out
	assert set(out["fixture"]) == {"echo", "none", "typed", "fail", "junk", "array"}


def test_unknown_objects(router):
	s = login(router, "root")
	with pytest.raises(web.RpcError) as e:
		web.call(router, s.sid, "no.such.object", "x")
	assert (e.value.code, e.value.message) == (-32000, "Object not found")
	assert web.call(router, s.sid, "session", "nosuchmethod") == [3]


def test_only_post(router):
	for method in ("GET", "PUT", "DELETE"):
		r = web.request(router, method, "/ubus")
		assert r.status == 405 and r.headers["allow"] == "POST"
	# The client framework's address with its slash serves as well.
	r = web.request(router, "POST", "/ubus/", json.dumps(req("list", ["session"])))
	assert r.status == 200 and "session" in r.json()["result"]


def test_oversized_bodies_are_refused_unread(router):
	s = login(router, "root")
	big = json.dumps(req("call", [s.sid, "session", "get", {"pad": "x" * (300 * 1024)}]))
	r = web.rpc(router, big)
	assert r.status == 413
	assert r.json()["error"]["code"] == -32600
	ok = json.dumps(req("call", [s.sid, "session", "get", {"pad": "x" * (200 * 1024)}]))
	assert web.rpc(router, ok).json()["result"][0] == 0


def test_the_session_argument_is_the_callers(router):
	s = login(router, "reader")
	other = login(router, "admin")
	# Whatever the request says, the object hears the session of the call.
	res = web.call(router, s.sid, "fixture", "echo", {"text": "hi", "ubus_rpc_session": other.sid})
	assert res == [0, {"text": "hi", "ubus_rpc_session": s.sid}]


@pytest.mark.parametrize("method,args,expect", [
	("none", {}, [0, {"ok": True}]),
	("none", {"extra": 1}, [2]),                  # undeclared
	("echo", {"text": "a", "more": "b"}, [2]),
	("typed", {"n": 5, "on": False, "list": [1], "obj": {"a": 1}, "any": "x"},
		[0, {"n": 5, "on": False, "list": [1], "obj": {"a": 1}, "any": "x"}]),
	("typed", {"n": "5"}, [2]),                   # a string for a number
	("typed", {"on": 1}, [2]),
	("typed", {"list": {}}, [2]),
	("typed", {"any": [1, {"b": None}]}, [0, {"any": [1, {"b": None}]}]),
	("fail", {}, [9]),                            # non-zero exit: an error, its output dropped
	("junk", {}, [9]),                            # not JSON
	("array", {}, [9]),                           # not an object
])
def test_plugin_calls(router, method, args, expect):
	s = login(router, "reader")
	assert web.call(router, s.sid, "fixture", method, args) == expect


def test_plugin_without_a_declared_session_does_not_see_it(router):
	s = login(router, "reader")
	assert web.call(router, s.sid, "fixture", "none", {}) == [0, {"ok": True}]
	assert json.loads(router.read("/tmp/fixture.none.in")) == {}


def test_forward_to_the_host_loopback(router):
	"""The simulator's way in: a port on the host's loopback only, relayed
	into the sandbox."""
	import http.client
	import socket
	with socket.socket() as s:
		s.bind(("127.0.0.1", 0))
		port = s.getsockname()[1]
	fwd = web.Forward(router, port).start()
	try:
		assert fwd._listener.getsockname() == ("127.0.0.1", port)
		conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
		conn.request("POST", "/ubus", json.dumps(req("list", ["session"])))
		r = conn.getresponse()
		assert r.status == 200 and "session" in json.loads(r.read())["result"]
		conn.close()
	finally:
		fwd.stop()
