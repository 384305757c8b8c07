"""Logins, sessions and grants through the bus gateway /ubus."""

import json
import re
import time

import pytest

import sandbox
import web
from web_fixture import PASSWORDS, login, router  # noqa: F401

DENIED = -32002


@pytest.mark.parametrize("user,password,ok", [
	("root", PASSWORDS["root"], True),          # $6$ in /etc/shadow
	("admin", PASSWORDS["admin"], True),        # $5$
	("reader", PASSWORDS["reader"], True),      # $1$, in /etc/config/rpcd itself
	("status", "", True),                       # empty hash, empty password
	("root", "wrong", False),
	("root", "", False),
	("root", PASSWORDS["root"] + "x", False),
	("status", "anything", False),              # an empty hash opens with the empty password only
	("locked", PASSWORDS["locked"], False),     # "!" before the hash
	("locked", "", False),
	("nobody", "", False),                      # no login section
	("ghost", "", False),
	("Root", PASSWORDS["root"], False),
])
def test_login(router, user, password, ok):
	res = web.call(router, web.UNAUTHENTICATED, "session", "login", {"username": user, "password": password})
	if not ok:
		assert res == [6]
		return
	assert res[0] == 0
	reply = res[1]
	assert re.fullmatch(r"[0-9a-f]{32}", reply["ubus_rpc_session"])
	assert re.fullmatch(r"[0-9a-f]{32}", reply["data"]["token"])
	assert reply["data"]["username"] == user
	assert reply["timeout"] == 300 and reply["expires"] == 300


def test_ids_and_tokens_differ_between_logins(router):
	sessions = [login(router, "root") for _ in range(5)]
	values = [s.sid for s in sessions] + [s.token for s in sessions]
	assert len(set(values)) == len(values)


def test_root_holds_every_group_for_reading_and_writing(router):
	s = login(router, "root")
	groups = s.reply["acls"]["access-group"]
	for g in ("reader", "writer", "status", "unauthenticated"):
		assert sorted(groups.get(g, [])) == ["read", "write"], g


def test_groups_follow_the_login_lists(router):
	groups = login(router, "admin").reply["acls"]["access-group"]
	assert groups == {"reader": ["read"], "writer": ["read", "write"]}
	assert login(router, "reader").reply["acls"]["access-group"] == {"reader": ["read"]}


def access(sb, sid, scope, obj, fn):
	"""session access as a program on the router asks it (the gateway puts
	the caller's own session into every call)."""
	r = sb.exec(["ubus", "call", "session", "access", json.dumps(
		{"ubus_rpc_session": sid, "scope": scope, "object": obj, "function": fn})])
	return json.loads(r.stdout)["access"] if r.returncode == 0 else r.returncode


@pytest.mark.parametrize("user,scope,obj,fn,allowed", [
	("reader", "ubus", "uci", "get", True),
	("reader", "ubus", "uci", "set", False),
	("reader", "uci", "network", "read", True),
	("reader", "uci", "network", "write", False),   # read under "read" only
	("admin", "uci", "network", "write", True),
	("reader", "file", "/srv/pub/hello.txt", "read", True),
	("reader", "file", "/srv/pub/sub/deep", "read", True),  # "*" crosses "/"
	("reader", "file", "/srv/private/secret.txt", "read", False),
	("reader", "file", "/srv/pub/hello.txt", "write", False),
	("reader", "cgi-io", "download", "read", True),
	("reader", "cgi-io", "upload", "write", False),
	("admin", "cgi-io", "upload", "write", True),
	("admin", "cgi-io", "backup", "read", True),    # the "read" part of writer
	("reader", "cgi-io", "backup", "read", False),
	("status", "ubus", "system", "board", True),
	("status", "ubus", "system", "info", False),
	("status", "ubus", "session", "login", False),
	("admin", "access-group", "writer", "write", True),
	("admin", "access-group", "reader", "write", False),
	("admin", "access-group", "reader", "read", True),
	("admin", "access-group", "read*", "read", False),  # a group's name, not a pattern
	("reader", "access-group", "writer", "read", False),
])
def test_access(router, user, scope, obj, fn, allowed):
	assert access(router, login(router, user).sid, scope, obj, fn) is allowed


def test_the_gateway_asks_about_the_callers_own_session(router):
	root, reader = login(router, "root"), login(router, "reader")
	res = web.call(router, root.sid, "session", "access",
		{"ubus_rpc_session": reader.sid, "scope": "ubus", "object": "uci", "function": "set"})
	assert res == [0, {"access": True}]


def test_the_unauthenticated_session_may_only_log_in(router):
	u = web.UNAUTHENTICATED
	assert access(router, u, "ubus", "session", "login") is True
	assert access(router, u, "ubus", "session", "access") is True
	for obj, fn in (("uci", "get"), ("session", "destroy"), ("system", "board"), ("fixture", "none")):
		with pytest.raises(web.RpcError) as e:
			web.call(router, u, obj, fn, {"config": "webtest"})
		assert e.value.code == DENIED
	# Its values are everyone's: it takes none, and it cannot be ended.
	for method, args in (("set", {"values": {"a": 1}}), ("destroy", {})):
		args["ubus_rpc_session"] = u
		assert router.exec(["ubus", "call", "session", method, json.dumps(args)]).returncode == 6
	assert access(router, u, "ubus", "session", "login") is True


def test_calls_of_unknown_sessions_are_denied(router):
	for sid in ("f" * 32, "", "not-a-session", "0" * 31, "../../etc/shadow"):
		with pytest.raises(web.RpcError) as e:
			web.call(router, sid, "uci", "get", {"config": "webtest"})
		assert e.value.code == DENIED, sid


def test_a_group_without_the_object_is_denied(router):
	s = login(router, "status")
	assert web.call(router, s.sid, "system", "board")[0] == 0
	with pytest.raises(web.RpcError) as e:
		web.call(router, s.sid, "system", "info")
	assert e.value.code == DENIED


def test_values_get_and_set(router):
	s = login(router, "admin")
	assert web.call(router, s.sid, "session", "set", {"values": {"lang": "en", "n": 3}}) == [0]
	res = web.call(router, s.sid, "session", "get", {})
	assert res[1]["values"] == {"username": "admin", "token": s.token, "lang": "en", "n": 3}
	res = web.call(router, s.sid, "session", "get", {"keys": ["lang"]})
	assert res[1]["values"] == {"lang": "en"}


def test_logout_ends_the_session(router):
	s = login(router, "admin")
	assert web.call(router, s.sid, "uci", "get", {"config": "webtest", "section": "main"})[0] == 0
	assert web.call(router, s.sid, "session", "destroy", {}) == [0]
	with pytest.raises(web.RpcError) as e:
		web.call(router, s.sid, "uci", "get", {"config": "webtest"})
	assert e.value.code == DENIED
	assert access(router, s.sid, "ubus", "uci", "get") == 4


def test_a_session_expires_unless_used(router):
	res = web.call(router, web.UNAUTHENTICATED, "session", "login",
		{"username": "admin", "password": PASSWORDS["admin"], "timeout": 4})
	sid = res[1]["ubus_rpc_session"]
	assert res[1]["timeout"] == 4
	# Used about every second for longer than its timeout, it stays.
	end = time.monotonic() + 8
	while time.monotonic() < end:
		assert web.call(router, sid, "uci", "get", {"config": "webtest", "section": "main"})[0] == 0
		time.sleep(1)
	# Left alone, it ends, and its staged changes go with it. (Watching the
	# save directory does not use the session.)
	assert web.call(router, sid, "uci", "changes", {})[0] == 0
	assert router.exec("ubus call uci set '{\"ubus_rpc_session\": \"%s\", \"config\": \"webtest\", "
		"\"section\": \"main\", \"values\": {\"value\": \"x\"}}'" % sid).returncode == 0
	savedir = "/var/run/rpcd/uci-" + sid
	assert router.exists(savedir)
	sandbox.wait_until(lambda: not router.exists(savedir), timeout=30, what="the session to expire")
	assert access(router, sid, "ubus", "uci", "get") == 4


@pytest.mark.parametrize("args", [
	{"username": "root"},
	{"password": "x"},
	{"username": 1, "password": "x"},
	{"username": "root", "password": PASSWORDS["root"], "timeout": 0},
	{"username": "root", "password": PASSWORDS["root"], "timeout": "60"},
])
def test_login_with_bad_arguments(router, args):
	assert web.call(router, web.UNAUTHENTICATED, "session", "login", args) == [2]
