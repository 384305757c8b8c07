"""The web framework through lighttpd: login, logout, the session cookie and
the form token; menu files with their dependencies and caches; not-found
answers; the session's menu tree; the luci rpcd plug-in."""

import json
import re

import pytest

import sandbox
import web
from luci_fixture import ROOT_PASSWORD, VIEWER_PASSWORD, Browser, cookie_of, login, router  # noqa: F401


def page(sb, path, cookie=None):
	return web.request(sb, "GET", "/cgi-bin/luci" + path,
		headers={"Cookie": "sysauth=" + cookie} if cookie else {})


def test_login_page_and_refusals(router):
	r = page(router, "/")
	assert r.status == 403
	assert "Authorization Required" in r.text
	assert 'name="luci_password"' in r.text
	# nothing of the tree shows before the login, not even whether a page exists
	assert page(router, "/admin/fixture/nosuch").status == 403
	for user, password in [("root", "wrong"), ("root", ""), ("nobody", ""), ("viewer", ROOT_PASSWORD)]:
		r = web.request(router, "POST", "/cgi-bin/luci/", body="luci_username=%s&luci_password=%s" % (user, password),
			headers={"Content-Type": "application/x-www-form-urlencoded"})
		assert r.status == 403, user
		assert "Invalid username and/or password! Please try again." in r.text
		assert "set-cookie" not in r.headers
	# an unknown cookie is no session
	assert page(router, "/admin/fixture/tpl", "0123456789abcdef0123456789abcdef").status == 403
	assert page(router, "/admin/fixture/tpl", "00000000000000000000000000000000").status == 403


def test_login_cookie_logout(router):
	r = web.request(router, "POST", "/cgi-bin/luci/admin/fixture/tpl",
		body="luci_username=root&luci_password=" + ROOT_PASSWORD,
		headers={"Content-Type": "application/x-www-form-urlencoded"})
	assert r.status == 302
	assert r.headers["location"] == "/cgi-bin/luci/admin/fixture/tpl"
	sid, attrs = cookie_of(r)
	assert re.fullmatch(r"[0-9a-f]{32}", sid)
	assert "HttpOnly" in attrs and "SameSite=Strict" in attrs and "path=/cgi-bin/luci/" in attrs
	r = page(router, "/admin/fixture/tpl", sid)
	assert r.status == 200
	assert "page admin/fixture/tpl" in r.text
	# the page environment carries the session and its token
	env = json.loads(re.search(r"L = new LuCI\((.*)\);</script>", r.text).group(1))
	assert env["sessionid"] == sid
	assert re.fullmatch(r"[0-9a-f]{32}", env["token"])
	assert env["requestpath"] == ["admin", "fixture", "tpl"] and env["dispatchpath"] == ["admin", "fixture", "tpl"]
	assert env["pollinterval"] == 5 and env["ubuspath"] == "/ubus/" and env["apply_rollback"] == 4
	# the session is the RPC daemon's: it works on the bus gateway too
	assert web.call(router, sid, "session", "get", {})[0] == 0
	# the footer of the plain theme: name and version of luci.version
	assert "Powered by LuCI vt47-luci branch (git-21.019.63842-ff570e8)" in r.text
	r = page(router, "/admin/logout", sid)
	assert r.status == 302
	assert r.headers["location"] == "/cgi-bin/luci/"
	value, attrs = cookie_of(r)
	assert value == "" and any(a.startswith("expires=Thu, 01 Jan 1970") for a in attrs)
	assert page(router, "/admin/fixture/tpl", sid).status == 403
	with pytest.raises(web.RpcError):
		web.call(router, sid, "session", "get", {})


def test_form_posts_need_the_token(router):
	b = login(router)
	b.get("/admin/fixture/form")
	assert b.token
	fields = [("cbi.submit", "1"), ("cbi.save", "Save"), ("cbid.fixture.global.title", "posted")]
	for token in [None, "0" * 32, b.token[:-1]]:
		r = b.post("/admin/fixture/form", fields + ([("token", token)] if token else []), token=False)
		assert r.status == 403
		assert "Form token mismatch" in r.text
	assert router.exec("uci -P /var/run/rpcd/uci-%s get fixture.global.title" % b.sid).returncode != 0
	r = b.post("/admin/fixture/form", fields)
	assert r.status == 200
	# staged in the session's save directory, private
	d = "/var/run/rpcd/uci-" + b.sid
	assert router.exec("stat -c %a " + d).stdout.strip() == "700"
	assert router.exec("stat -c %a " + d + "/fixture").stdout.strip() == "600"
	assert "posted" in router.read(d + "/fixture")
	assert "posted" not in router.read("/etc/config/fixture")


def test_menu_file_dependencies_and_caches(router):
	b = login(router)
	router.exec("rm -rf /tmp/luci-* /tmp/fixture_menu_flag /tmp/fixture_flag")
	assert b.get("/admin/fixture/fsdep").status == 404
	assert "404 Not Found" in b.get("/admin/fixture/fsdep").text
	ls = router.exec("ls /tmp").stdout.split()
	assert "luci-indexcache" in ls and "luci-modulecache" in ls
	assert any(re.fullmatch(r"luci-indexcache\.[0-9a-f]+\.json", n) for n in ls), ls
	# the file appears: the cached tree keeps the entry out
	router.exec(": >/tmp/fixture_menu_flag")
	assert b.get("/admin/fixture/fsdep").status == 404
	menu = json.loads(b.get("/admin/fixture/menujson").text)["menu"]
	assert menu["children"]["admin"]["children"]["fixture"]["children"]["fsdep"]["satisfied"] is False
	# the controller's gate follows the flag at once
	assert b.get("/admin/fixture/flagged").status == 404
	router.exec(": >/tmp/fixture_flag")
	assert b.get("/admin/fixture/flagged").status == 200
	# with the caches gone the menu file's entry is there
	router.exec("rm -rf /tmp/luci-*")
	r = b.get("/admin/fixture/fsdep")
	assert r.status == 200 and "page admin/fixture/fsdep" in r.text
	router.exec("rm -f /tmp/fixture_flag /tmp/fixture_menu_flag; rm -rf /tmp/luci-*")
	assert b.get("/admin/fixture/fsdep").status == 404
	assert b.get("/admin/fixture/ucidep").status == 200
	assert b.get("/admin/fixture/ucimissing").status == 404
	assert b.get("/admin/fixture/ucinopkg").status == 404
	assert b.get("/admin/nosuch").status == 404
	assert b.get("/admin/fixture/tpl/extra").status == 404
	assert b.get("/nosuch").status == 404


def test_grant_dependencies(router):
	root = login(router)
	viewer = login(router, "viewer", VIEWER_PASSWORD)
	assert root.get("/admin/fixture/acldep2").status == 200
	assert viewer.get("/admin/fixture/acldep2").status == 200
	assert root.get("/admin/fixture/acldep").status == 404
	assert viewer.get("/admin/fixture/acldep").status == 404
	# the session cursor: a package outside the session's grants is refused
	assert root.get("/admin/fixture/lucicfg").status == 200
	r = viewer.get("/admin/fixture/lucicfg")
	assert r.status == 403 and "Permission denied" in r.text
	assert viewer.get("/admin/fixture/form").status == 200


def test_menu_tree_and_context(router):
	r = page(router, "/admin/fixture/publicmenu")
	assert r.status == 200
	assert r.json()["menu"] == {}
	b = login(router)
	ctx = json.loads(b.get("/admin/fixture/menujson").text)
	fixture = ctx["menu"]["children"]["admin"]["children"]["fixture"]
	assert fixture["title"] == "Fixture" and fixture["order"] == 90 and fixture["satisfied"] is True
	assert fixture["children"]["ucimissing"]["satisfied"] is False
	assert fixture["children"]["acldep"]["satisfied"] is False
	assert fixture["children"]["form"]["action"] == {"type": "cbi", "path": "fixture/form"}
	assert ctx["context"]["path"] == ["admin", "fixture", "menujson"]
	assert ctx["context"]["authuser"] == "root"
	assert ctx["context"]["title"] == "Menu"
	assert ctx["context"]["root_nopassword"] is False
	assert ctx["context"]["exists"] is True and ctx["context"]["missing"] is False
	r = page(router, "/admin/translations/en")
	assert r.status == 200 and r.text == "window.TR={};"


def test_root_without_password(tmp_path):
	sb = __import__("luci_fixture").boot(tmp_path, {"/etc/shadow": "root::0:0:99999:7:::\n"})
	try:
		b = login(sb, "root", "")
		r = b.get("/admin/fixture/tpl")
		assert "No password set!" in r.text
		assert json.loads(b.get("/admin/fixture/menujson").text)["context"]["root_nopassword"] is True
	finally:
		sb.stop()


def test_luci_plugin(router):
	out = router.exec("ubus call luci getInitList '{\"name\": \"rpcd\"}'")
	assert out.returncode == 0, out.stderr
	assert json.loads(out.stdout)["rpcd"]["index"] == 12
	assert router.exec("ubus call luci getLEDs '{\"bogus\": 1}'").returncode != 0
	assert router.exec("ubus call luci setInitAction '{\"name\": \"../../bin/sh\", \"action\": \"start\"}'").returncode != 0
	assert router.exec("ubus call luci setInitAction '{\"name\": \"rpcd\", \"action\": \"rm\"}'").returncode != 0
	out = router.exec("ubus call luci getMountPoints")
	assert any(m["mount"] == "/" for m in json.loads(out.stdout)["result"])


def test_theme_first_boot_script():
	script = "/etc/uci-defaults/30_luci-theme-bootstrap"
	r = sandbox.run("PKG_UPGRADE=1 sh %s; uci -q get luci.themes.Bootstrap; echo; sh %s; echo rc=$?; "
		"uci get luci.themes.Bootstrap; uci get luci.main.mediaurlbase; uci get luci.main.lang; "
		"uci -q get luci.main.pollinterval; "
		"uci set luci.main.mediaurlbase=/luci-static/other; uci commit luci; sh %s; uci get luci.main.mediaurlbase"
		% (script, script, script))
	assert r.stdout.split("\n") == ["", "rc=0", "/luci-static/bootstrap", "/luci-static/bootstrap", "auto",
		"/luci-static/other", ""], r.stdout + r.stderr
