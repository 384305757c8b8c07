"""The `uci` object through the gateway: staging per session (with its
modes), grants, apply with the reload trigger it fires, rollback after the
timeout, confirm."""

import json
import stat

import pytest

import sandbox
import web
import web_fixture
from web_fixture import login

DENIED = -32002


@pytest.fixture
def sb(tmp_path):
	s = web_fixture.boot(tmp_path)
	yield s
	s.stop()


def uci(sb, s, method, **args):
	return web.call(sb, s.sid, "uci", method, args)


def mode_of(sb, path):
	return int(sb.exec(["stat", "-c", "%a", path]).stdout, 8)


def reloads(sb):
	return sandbox.read_text(sb, "/tmp/reloads").splitlines()


def test_staging_is_per_session_and_private(sb):
	a, b = login(sb, "admin"), login(sb, "admin")
	assert uci(sb, a, "set", config="webtest", section="main", values={"value": "psk-secret"}) == [0]
	assert uci(sb, a, "get", config="webtest", section="main", option="value") == [0, {"value": "psk-secret"}]
	# Another session, and the file, still see the committed value.
	assert uci(sb, b, "get", config="webtest", section="main", option="value") == [0, {"value": "first"}]
	assert "first" in sb.read("/etc/config/webtest")
	savedir = "/var/run/rpcd/uci-" + a.sid
	assert mode_of(sb, savedir) == 0o700
	assert mode_of(sb, savedir + "/webtest") == 0o600
	assert "psk-secret" not in sb.exec("cat /tmp/.uci/webtest 2>/dev/null").stdout
	assert uci(sb, a, "changes", config="webtest") == [0, {"changes": [["set", "main", "value", "psk-secret"]]}]
	assert uci(sb, a, "changes") == [0, {"changes": {"webtest": [["set", "main", "value", "psk-secret"]]}}]
	assert uci(sb, b, "changes") == [0, {"changes": {}}]
	# Logging out removes the staged changes.
	assert web.call(sb, a.sid, "session", "destroy", {}) == [0]
	assert not sb.exists(savedir)


def test_section_forms(sb):
	s = login(sb, "admin")
	res = uci(sb, s, "add", config="webtest", type="item", values={"name": "two", "tags": ["a", "b"]})
	assert res[0] == 0
	new = res[1]["section"]
	assert uci(sb, s, "add", config="webtest", type="named", name="fixed") == [0, {"section": "fixed"}]
	values = uci(sb, s, "get", config="webtest")[1]["values"]
	assert values["main"] == {".anonymous": False, ".type": "main", ".name": "main", ".index": 0, "value": "first"}
	assert values[new] == {".anonymous": True, ".type": "item", ".name": new, ".index": 2, "name": "two",
		"tags": ["a", "b"]}
	assert values["fixed"][".index"] == 3
	items = uci(sb, s, "get", config="webtest", type="item")[1]["values"]
	assert [v["name"] for v in sorted(items.values(), key=lambda v: v[".index"])] == ["one", "two"]
	assert uci(sb, s, "get", config="webtest", section="@item[1]", option="name") == [0, {"value": "two"}]
	assert uci(sb, s, "delete", config="webtest", section=new, option="tags") == [0]
	assert uci(sb, s, "set", config="webtest", section="main", values={"value": "", "n": 5, "on": True}) == [0]
	assert uci(sb, s, "get", config="webtest", section="main")[1]["values"]["n"] == "5"
	assert "value" not in uci(sb, s, "get", config="webtest", section="main")[1]["values"]
	assert uci(sb, s, "rename", config="webtest", section="fixed", name="moved") == [0]
	assert uci(sb, s, "order", config="webtest", sections=["moved", "main"]) == [0]
	order = uci(sb, s, "get", config="webtest")[1]["values"]
	assert sorted(order, key=lambda k: order[k][".index"])[:2] == ["moved", "main"]
	assert uci(sb, s, "delete", config="webtest", section="moved") == [0]
	assert uci(sb, s, "revert", config="webtest") == [0]
	assert uci(sb, s, "changes", config="webtest") == [0, {"changes": []}]


@pytest.mark.parametrize("method,args,status", [
	("get", {"config": "nosuch"}, 4),
	("get", {"config": "webtest", "section": "nosuch"}, 4),
	("get", {"config": "webtest", "section": "main", "option": "nosuch"}, 4),
	("get", {"config": "../etc/shadow"}, 2),
	("get", {}, 2),
	("set", {"config": "webtest", "section": "nosuch", "values": {"a": "b"}}, 4),
	("set", {"config": "webtest", "section": "main", "values": {"bad name": "b"}}, 2),
	("set", {"config": "webtest", "section": "main", "values": {"a": {"x": 1}}}, 2),
	("set", {"config": "webtest", "section": "main", "values": {"a": [1, 2]}}, 2),
	("add", {"config": "webtest", "type": "bad-type"}, 2),
	("delete", {"config": "webtest", "section": "main", "option": "nosuch"}, 4),
])
def test_bad_arguments(sb, method, args, status):
	s = login(sb, "admin")
	assert web.call(sb, s.sid, "uci", method, args) == [status]
	assert uci(sb, s, "changes", config="webtest") == [0, {"changes": []}]


def test_read_grant_is_not_a_write_grant(sb):
	r = login(sb, "reader")
	assert uci(sb, r, "get", config="webtest", section="main", option="value")[0] == 0
	for method, args in (("set", {"config": "webtest", "section": "main", "values": {"value": "x"}}),
			("add", {"config": "webtest", "type": "item"}), ("apply", {})):
		with pytest.raises(web.RpcError) as e:
			web.call(sb, r.sid, "uci", method, args)
		assert e.value.code == DENIED
	# Past the gateway, the daemon checks the package grant itself.
	args = {"ubus_rpc_session": r.sid, "config": "webtest", "section": "main", "values": {"value": "x"}}
	assert sb.exec(["ubus", "call", "uci", "set", json.dumps(args)]).returncode == 6
	s = login(sb, "status")
	with pytest.raises(web.RpcError) as e:
		uci(sb, s, "get", config="webtest")
	assert e.value.code == DENIED


def test_apply_commits_and_fires_the_reload_trigger(sb):
	s = login(sb, "admin")
	assert uci(sb, s, "set", config="webtest", section="main", values={"value": "second"}) == [0]
	assert uci(sb, s, "apply") == [0]
	assert "'second'" in sb.read("/etc/config/webtest")
	assert mode_of(sb, "/etc/config/webtest") == 0o644
	assert uci(sb, s, "changes") == [0, {"changes": {}}]
	sandbox.wait_until(lambda: reloads(sb) == ["reload second"], what="the reload")
	# Nothing staged: nothing to announce.
	assert uci(sb, s, "apply") == [0]
	assert uci(sb, s, "confirm") == [5]


def test_rollback_after_the_timeout(sb):
	s = login(sb, "admin")
	assert uci(sb, s, "set", config="webtest", section="main", values={"value": "risky"}) == [0]
	assert uci(sb, s, "apply", rollback=True, timeout=3) == [0]
	assert "'risky'" in sb.read("/etc/config/webtest")
	# Another apply waits for this one's end.
	assert uci(sb, s, "apply") == [6]
	sandbox.wait_until(lambda: "'first'" in sb.read("/etc/config/webtest"), timeout=30, what="the rollback")
	sandbox.wait_until(lambda: reloads(sb) == ["reload risky", "reload first"], what="both reloads")
	# The change is staged again for the session to mend or revert.
	assert uci(sb, s, "changes", config="webtest") == [0, {"changes": [["set", "main", "value", "risky"]]}]
	assert uci(sb, s, "confirm") == [5]


def test_confirm_keeps_the_change(sb):
	s, other = login(sb, "admin"), login(sb, "root")
	assert uci(sb, s, "set", config="webtest", section="main", values={"value": "kept"}) == [0]
	assert uci(sb, s, "apply", rollback=True, timeout=4) == [0]
	assert uci(sb, other, "confirm") == [6]    # only the session that applied
	assert uci(sb, other, "rollback") == [6]
	assert uci(sb, s, "confirm") == [0]
	sandbox.wait_until(lambda: reloads(sb) == ["reload kept"], what="the reload")
	# Well past the timeout, nothing is rolled back.
	sandbox.wait_until(lambda: sb.exec("sleep 6").returncode == 0, timeout=30)
	assert reloads(sb) == ["reload kept"]
	assert "'kept'" in sb.read("/etc/config/webtest")


def test_rollback_on_request(sb):
	s = login(sb, "admin")
	assert uci(sb, s, "add", config="webtest", type="item", values={"name": "late"})[0] == 0
	assert uci(sb, s, "apply", rollback=True, timeout=60) == [0]
	assert "late" in sb.read("/etc/config/webtest")
	assert uci(sb, s, "rollback") == [0]
	assert "late" not in sb.read("/etc/config/webtest")
	assert uci(sb, s, "rollback") == [5]
	sandbox.wait_until(lambda: len(reloads(sb)) == 2, what="both reloads")
