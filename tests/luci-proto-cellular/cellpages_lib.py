"""The cellular pages in Chromium: a booted VT-47 with the web stack, root
with a password, a short poll interval; Chromium logged in; the status box
read as the page shows it; the interface dialog of Network, Interfaces.

    sb = boot(tmp_path, layers=[...], devs={...}, files={...})
    br = browser(sb)
    open_overview(br)                 the status page, its cellular section
    boxes(br)                         the cellular boxes, as dicts (see BOXES)
    section(br)                       (shown, heading, markup) of the section
    count_loads(br); wait_loads(br, pred)   the include's load results
    Responder(sb).start(records)      the scripted `cellular` in place of
                                      the daemon (files=responder_files())
    d = Dialog(br, "LTE1")            opens the interface's dialog
    d.fields()                        [(tab, option, widget, title, description,
                                      "TYPE PLACEHOLDER" of a text field)]
    d.shown("roaming")                what a field shows (choice label, text,
                                      tick, or the chosen suggestion)
    d.choices("pdptype"); d.suggestions("device"); d.visible("metric")
    d.type("apn", "x"); d.choose("pdptype", "IPv4"); d.pick("device", "/dev/x")
    d.tab("advanced"); d.save(); d.invalid("apn")
    uci_set(sb, "network.X.proto=cellular", "-network.X.apn")
"""

import json

import sandbox
import web
from sandbox import wait_until

PASSWORD = "cell-pages"
RESPONDER = sandbox.BUILD / "ledman" / "cellular_responder"
OVERVIEW = "/cgi-bin/luci/admin/status/overview"
INTERFACES = "/cgi-bin/luci/admin/network/interfaces"


def boot(tmp_path, layers=(), devs=None, files=None, modes=None):
	"""A booted VT-47 with the web server up, root's password PASSWORD, the
	page poll every 2 s and a short apply."""
	f = {"/etc/shadow": web.root_shadow(PASSWORD)}
	f.update(files or {})
	m = {"/etc/shadow": 0o600}
	m.update(modes or {})
	top = sandbox.layer(tmp_path, f, m, name="cellpages")
	sb = web.boot(list(layers) + [top], objects=(), devs=devs, timeout=90, board="vt-47", apply_rollback=60)
	try:
		sb.exec("uci set luci.main.pollinterval=2 && uci commit luci", check=True)
	except BaseException:
		sb.stop()
		raise
	return sb


# ------------------------------------------------------------ status box

BOXES = """
function pairs(span) {
	return Array.prototype.filter.call(span ? span.children : [], function(s) {
		return s.tagName == 'SPAN';
	}).map(function(s) {
		var l = s.querySelector('strong'), lt = l ? l.textContent : '';
		return [lt, s.textContent.slice(lt.length + (l ? 1 : 0))];
	});
}
return Array.prototype.map.call(document.querySelectorAll('#status-include-25_qmi .network-status-table > .ifacebox'), function(b) {
	var head = b.querySelector(':scope > .ifacebox-head'), body = b.querySelector(':scope > .ifacebox-body'),
	    img = b.querySelector('.ifacebadge > img');
	return {
		head: head.className, device: head.querySelector('strong').textContent, body: body.className,
		list: pairs(body.querySelector(':scope > span')),
		icon: img.getAttribute('src'), tooltip: img.getAttribute('title'),
		badge: pairs(b.querySelector('.ifacebadge > span')),
		elements: Array.prototype.map.call(b.querySelectorAll('*'), function(e) { return e.tagName.toLowerCase(); })
			.filter(function(t, i, a) { return a.indexOf(t) == i; }).sort()
	};
});
"""


def boxes(br):
	return br.js(BOXES)


def section(br):
	"""(shown, heading, markup) of the cellular section."""
	return br.js("var s = document.getElementById('status-include-25_qmi');"
		" return s ? [s.style.display != 'none', (s.querySelector('h3') || {}).textContent, s.innerHTML] : null;")


def count_loads(br):
	"""From now on every result of the include's load is kept in
	window.qmiLoads."""
	br.js_async("""var done = arguments[0];
		L.require('view.status.include.25_qmi').then(function(inc) {
			window.qmiLoads = [];
			if (!inc.qmiCounted) {
				var load = inc.load;
				inc.load = function() {
					return load.apply(inc, arguments).then(function(r) { window.qmiLoads.push(r); return r; });
				};
				inc.qmiCounted = true;
			}
			done(true);
		});""")


def loads(br):
	return br.js("return window.qmiLoads || []")


def wait_loads(br, pred, count=2, what="loads"):
	"""Waits until `count` loads satisfied pred (by then the page has also
	rendered what every earlier one delivered)."""
	return br.wait(lambda d: len([l for l in loads(br) if pred(l)]) >= count, timeout=30, what=what)


def open_overview(br):
	br.open(OVERVIEW)
	br.wait_js("return !!document.getElementById('status-include-25_qmi')", what="the overview's sections")
	count_loads(br)


def message(records):
	"""The `message` of a status reply, in json-c's spaced form."""
	return json.dumps(records, separators=(", ", ": ")).replace("/", "\\/") if records else "[ ]"


class Responder:
	"""The LED manager tests' scripted `cellular` responder in place of the
	daemon: answers every call with the reply of the last script set."""

	SCRIPT, OUT = "/tmp/cellular.script", "/tmp/responder.out"

	def __init__(self, sb):
		self.sb = sb

	def start(self, records):
		self.set(records)
		self.sb.exec("cp /tmp/cellular_responder.bin /tmp/cellular_responder && chmod 755 /tmp/cellular_responder && "
			"/tmp/cellular_responder %s </dev/null >>%s 2>&1 &" % (self.SCRIPT, self.OUT), check=True)
		wait_until(lambda: "ready" in sandbox.read_text(self.sb, self.OUT), 10, what="the responder")
		return self

	def set(self, records):
		self.sb.exec("cat >%s.new && mv %s.new %s" % (self.SCRIPT, self.SCRIPT, self.SCRIPT),
			input=json.dumps({"reply": {"message": message(records)}}), check=True)


def responder_files():
	return {"/tmp/cellular_responder.bin": RESPONDER.read_bytes()}


# --------------------------------------------------------- the dialog

FIELDS = """
var modal = document.querySelector('#modal_overlay .modal');
var out = [];
modal.querySelectorAll('[data-tab]').forEach(function(pane) {
	if (!pane.id || pane.id.indexOf('container.') != 0) return;
	pane.querySelectorAll('.cbi-value[data-name]').forEach(function(row) {
		var label = row.querySelector('.cbi-value-title'), descr = row.querySelector('.cbi-value-description'),
		    text = row.querySelector('input.cbi-input-text, input.cbi-input-password');
		out.push([pane.getAttribute('data-tab'), row.getAttribute('data-name'), row.getAttribute('data-widget'),
			label ? label.textContent : '', descr ? descr.textContent : '',
			text ? text.getAttribute('type') + ' ' + (text.getAttribute('placeholder') || '') : '']);
	});
});
return out;
"""

SHOWN = """
var row = document.getElementById('cbi-network-' + arguments[0] + '-' + arguments[1]);
if (!row) return null;
var sel = row.querySelector('select');
if (sel) return sel.options[sel.selectedIndex] ? sel.options[sel.selectedIndex].textContent : null;
var dd = row.querySelector('.cbi-dropdown');
if (dd) { var li = dd.querySelector('li[selected]'); return li ? li.getAttribute('data-value') : ''; }
var cb = row.querySelector('input[type=checkbox]');
if (cb) return cb.checked;
var inp = row.querySelector('input');
return inp ? inp.value : null;
"""


class Dialog:
	"""The interface dialog of Network, Interfaces for one interface."""

	def __init__(self, br, name):
		self.br, self.name = br, name
		br.open(INTERFACES)
		br.find("tr[data-name='%s'] button[data-action=edit]" % name).click()
		br.wait_js("var m = document.querySelector('#modal_overlay .modal');"
			" return !!(m && m.offsetParent !== null && document.getElementById('cbi-network-%s-proto'))" % name,
			what="the dialog of " + name)

	def cbid(self, option):
		return "cbid.network.%s.%s" % (self.name, option)

	def fields(self):
		return [tuple(f) for f in self.br.js(FIELDS)]

	def row(self, option):
		return self.br.find("#cbi-network-%s-%s" % (self.name, option))

	def shown(self, option):
		return self.br.js(SHOWN, self.name, option)

	def visible(self, option):
		return self.br.js("var r = document.getElementById('cbi-network-' + arguments[0] + '-' + arguments[1]);"
			" return !!r && r.style.display != 'none' && !r.classList.contains('hidden');", self.name, option)

	def tab(self, name):
		self.br.find("#modal_overlay .cbi-tabmenu li[data-tab='%s'] a" % name).click()
		self.br.wait_js("var p = document.getElementById('container.network.%s.%s'); return p && p.style.display != 'none'"
			% (self.name, name), what="tab " + name)

	def input(self, option):
		return self.br.find("#modal_overlay input[id='widget.%s']" % self.cbid(option))

	def type(self, option, text):
		el = self.input(option)
		el.clear()
		if text:
			el.send_keys(text)
		el.send_keys("\t")
		return el

	def choose(self, option, label):
		el = self.br.find("#modal_overlay select[id='widget.%s']" % self.cbid(option))
		self.br.select(el).select_by_visible_text(label)

	def choices(self, option):
		"""[(value, label)] of a select."""
		return [tuple(c) for c in self.br.js("return Array.prototype.map.call(document.querySelectorAll("
			"'#modal_overlay select[id=\"widget.' + arguments[0] + '\"] option'),"
			" function(o) { return [o.value, o.textContent]; });", self.cbid(option))]

	def pick(self, option, value):
		"""Chooses a suggestion of a field with suggestions ("" the empty
		choice), or types a value of its own."""
		box = self.br.find("#modal_overlay [id='%s'].cbi-dropdown" % self.cbid(option))
		box.click()
		if value == "":
			box.find_element("css selector", "li.placeholder").click()
			return
		items = [li for li in box.find_elements("css selector", "li[data-value]")
			if li.get_attribute("data-value") == value]
		if items:
			items[0].click()
			return
		inp = box.find_element("css selector", "input.create-item-input")
		inp.send_keys(value)
		inp.send_keys("\n")

	def invalid(self, option):
		return "cbi-input-invalid" in (self.input(option).get_attribute("class") or "")

	def suggestions(self, option):
		return self.br.js("return Array.prototype.map.call(document.querySelectorAll("
			"'#modal_overlay [id=\"' + arguments[0] + '\"] li[data-value]:not(.placeholder)'),"
			" function(li) { return li.getAttribute('data-value'); });", self.cbid(option))

	def save(self, expect_ok=True):
		"""Presses Save; waits until the dialog closed (or, when the save is
		refused, for the page's notice)."""
		self.br.js("document.querySelectorAll('.alert-message').forEach(function(n) { n.remove(); })")
		self.br.find("#iface-save").click()
		if expect_ok:
			self.br.wait_js("var o = document.getElementById('modal_overlay'); return o.style.display == 'none'",
				what="the dialog to close")
		else:
			self.br.wait(lambda d: self.br.finds(".alert-message"), what="the refusal")
			return self.br.text(".alert-message")


def uci_set(sb, *assignments, commit=True):
	"""uci set (or `-name` to delete) in the router's store."""
	cmd = []
	for a in assignments:
		cmd.append("uci -q delete %s" % a[1:] if a.startswith("-") else "uci set '%s'" % a.replace("'", "'\\''"))
	if commit:
		cmd.append("uci commit network")
	sb.exec("; ".join(cmd), check=True)
