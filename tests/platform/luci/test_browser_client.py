"""The client framework in Chromium: module loader, classes, formatting,
label lists, the poller and its "Auto Refresh" switch (fixture page
/test/client.html and fixture modules under resources/test/)."""

import pytest

import sandbox
import web
from browser import Browser
from browser import artifacts  # noqa: F401 (used by every test)

FIX = sandbox.TOP / "tests" / "platform" / "luci" / "fixtures" / "client"


@pytest.fixture(scope="module")
def sb():
	with sandbox.Sandbox(layers=[FIX], boot=True) as s:
		web.wait_web(s)
		yield s


@pytest.fixture(scope="module")
def br(sb):
	b = Browser(sb)
	yield b
	b.quit()


def page(br):
	br.open("/test/client.html")
	br.wait_js("return !!(window.L && L.ui)", what="the client framework")


def run(br, body, *args):
	"""Runs body (a function body returning a value or promise) in the page."""
	return br.js_async("""
		var done = arguments[arguments.length - 1], args = Array.prototype.slice.call(arguments, 0, -1);
		Promise.resolve().then(function() { return (function() {%s}).apply(null, args); })
			.then(done, function(e) { done({ error: String(e && e.message || e), name: e && e.name }); });
	""" % body, *args)


def test_modules_load_once_with_their_dependencies(br):
	page(br)
	r = run(br, """
		return Promise.all([L.require('test.user'), L.require('test.base'), L.require('test.sub.leaf')])
		.then(function(m) {
			var user = m[0], base = m[1], leaf = m[2], c = user.make();
			return {
				name: user.name, leaf: user.leafName, hello: c.hello('x'), x: c.x, y: c.y,
				greeting: c.greeting, loads: window.baseLoads, shared: leaf.sameBase === base,
				isB: c instanceof base.B, sub: base.A.isSubclass(base.C), notSub: base.C.isSubclass(base.A),
				again: L.require('test.user') === L.require('test.user')
			};
		});""")
	assert r == {"name": "user", "leaf": "leaf", "hello": "C(B(A(x)))", "x": 1, "y": 2,
		"greeting": "hi", "loads": 1, "shared": True, "isB": True, "sub": True, "notSub": False,
		"again": True}


@pytest.mark.parametrize("name, error", [
	("test.loop1", "Circular dependency: test.loop1 -> test.loop2 -> test.loop1"),
	("test.broken", "Syntax error in module \"test.broken\""),
	("test.nosuchmodule", "Unable to load module \"test.nosuchmodule\""),
	("test.needsmissing", "Unable to load module \"test.nosuchmodule\""),
	("../etc/passwd", "Invalid module name"),
])
def test_module_errors_reject(br, name, error):
	page(br)
	r = run(br, "return L.require(arguments[0]).then(function() { return 'loaded'; });", name)
	assert isinstance(r, dict) and error in r["error"], r


def test_class_helpers(br):
	page(br)
	r = run(br, """
		var Base = L.Class.extend({ __init__: function(a) { this.a = a; }, who: function() { return 'base'; } });
		var Sub = Base.extend({ who: function() { return 'sub>' + this.super('who', []); },
			args: function() { return this.varargs(arguments, 1, 'x'); } });
		var s = Sub.instantiate([7]), one = Base.singleton({ who: function() { return 'one'; } }, 3);
		var threw = false;
		try { Sub(); } catch (e) { threw = e instanceof TypeError; }
		return { a: s.a, who: s.who(), args: s.args(1, 2, 3), one: one.who(), oneA: one.a,
			superValue: s.super('who') === Base.prototype.who, threw: threw };""")
	assert r == {"a": 7, "who": "sub>base", "args": ["x", 2, 3], "one": "one", "oneA": 3,
		"superValue": True, "threw": True}


FORMATS = [
	("%s|%s", ["a", None], "a|"),
	("%d", [-3.7], "-3"),
	("%02d:%02d", [5, 42], "05:42"),
	("%04d-%02d-%02d", [2024, 3, 9], "2024-03-09"),
	("%.2f, %.2f", [0.123456, 2], "0.12, 2.00"),
	("%5s|%-5s|", ["ab", "cd"], "   ab|cd   |"),
	("%t", [93784], "1d 2h 3m 4s"),
	("%t", [59], "59s"),
	("100%%", [], "100%"),
	("%h", ["<b>&'\""], "&#60;b&#62;&#38;&#39;&#34;"),
	("%x %X %o", [255, 255, 8], "ff FF 10"),
	("%.2mB", [1500000], "1.50 MB"),
	("%s: %d dBm / %s: %d%%", ["Signal", -73, "Quality", -73], "Signal: -73 dBm / Quality: -73%"),
]


def test_string_format(br):
	page(br)
	got = br.js("return arguments[0].map(function(c) { return String.prototype.format.apply(c[0], c[1]); });",
		[[f, a] for f, a, _ in FORMATS])
	assert got == [e for _, _, e in FORMATS]


def test_itemlist_and_paths(br):
	page(br)
	r = run(br, """
		var n = L.itemlist(document.body.appendChild(E('div')), ['Operator', '"Op"-1', 'Gone', null, 'Undef', undefined,
			'Markup', '<b>x</b>', 'Empty', '', 'Node', E('em', {}, 'n')]);
		return {
			text: n.innerText, lines: n.querySelectorAll('br').length, bold: n.querySelectorAll('b').length,
			em: n.querySelectorAll('em').length,
			url: L.url('admin', 'status', 'overview'), res: L.resource('icons/loading.gif'),
			bad: L.url('admin', '../x'), translate: _('Cellular Networks')
		};
	""")
	r["dflt"] = run(br, "return L.resolveDefault(Promise.reject(new Error('x')), {a: 1});")
	assert r["text"].split("\n") == ['Operator: "Op"-1', "Markup: <b>x</b>", "Empty:", "Node: n"]
	assert (r["lines"], r["bold"], r["em"]) == (3, 0, 1)
	assert r["url"] == "/cgi-bin/luci/admin/status/overview"
	assert r["res"] == "/luci-static/resources/icons/loading.gif"
	assert r["bad"] == "/cgi-bin/luci/admin"
	assert r["translate"] == "Cellular Networks"
	assert r["dflt"] == {"a": 1}


def test_system_features_need_a_session(br):
	"""A page without a session does not ask the router; it has no feature."""
	page(br)
	assert br.js("return [L.hasSystemFeature('ipv6'), L.hasSystemFeature('firewall'), L.hasSystemFeature('x')]") \
		== [False, False, False]


def test_poller_runs_one_at_a_time(br):
	page(br)
	# A poll function slower than its interval (1 s, the page's interval).
	r = run(br, """
		var busy = 0, most = 0, runs = 0;
		return new Promise(function(resolve) {
			var fn = function() {
				busy++; most = Math.max(most, busy); runs++;
				return new Promise(function(r) { setTimeout(function() { busy--; r(); }, 1500); }).then(function() {
					if (runs >= 3) { L.Poll.remove(fn); resolve({ most: most, runs: runs, active: L.Poll.active() }); }
				});
			};
			L.Poll.add(fn);
		});""")
	assert r == {"most": 1, "runs": 3, "active": False}


def test_periodic_request_waits_for_answer_and_switch(br, sb):
	sb.exec("rm -f /tmp/slow.log")
	page(br)
	assert not br.finds("[data-indicator=poll-status]")
	br.js("window.answers = []; XHR.poll(1, '/cgi-bin/slow', null, function(x, data) { window.answers.push(data); });")
	br.wait_js("return window.answers.length >= 3", timeout=30, what="three answers")
	log = sandbox.read_text(sb, "/tmp/slow.log").split()
	# Each request started only after the one before it had ended.
	assert log[:6] == ["start", "end"] * 3
	ind = br.find("[data-indicator=poll-status]")
	assert ind.text == "Auto Refresh: on"

	ind.click()
	br.wait(lambda d: ind.text == "Auto Refresh: off", what="the switch off")
	assert br.js("return L.Poll.active()") is False
	# What was asked before the switch went off is still answered; then nothing.
	br.wait(lambda d: sandbox.read_text(sb, "/tmp/slow.log").split()[-1] == "end", what="the last answer")
	stopped = len(sandbox.read_text(sb, "/tmp/slow.log").split())
	br.js_async("setTimeout(arguments[0], 2500);")
	assert len(sandbox.read_text(sb, "/tmp/slow.log").split()) == stopped

	ind.click()
	br.wait(lambda d: ind.text == "Auto Refresh: on", what="the switch on")
	br.wait(lambda d: len(sandbox.read_text(sb, "/tmp/slow.log").split()) > stopped, timeout=15, what="requests again")
