"""Server-rendered form pages over HTTP, for system tests: a logged-in page
session, and a page's form read as a browser reads it (the values it would
post, the choices and texts of each field).

    s = Session.login(sb, password)                  through the login page
    page = s.get("/admin/services/x")                -> Page
    page.value(cbid), page.choices(cbid), page.row(cbid) (title, description)
    page.sections(config, option)                    sections shown, in page order
    page.table(config, stype) -> [(section, [cell texts])], the rows of a table
        section; page.table_head(config, stype) -> (titles, descriptions);
        page.table_empty(config, stype) -> the text shown for no rows
    page = s.submit(page, {cbid: value | True | False | None}, button="cbi.save")
        posts the form as the browser would: every field as shown, the
        changes on top (True/False tick or untick a check box, None leaves a
        field out); button is the name of the submit button pressed
    s.staged("package.section.option")               the session's staged value
    s.uci("delete", {...})                           a `uci` call in the session
    s.confirm()                                      confirms an apply
    menu(sb, "admin/services")                       the dispatcher's menu node
    committed(sb, "package.section.option")          the committed value
"""

import html.parser
import json
import re
import urllib.parse

import web

INVALID = "Some fields are invalid, cannot save values!"


class _FormParser(html.parser.HTMLParser):
	"""The fields of the page's form "cbi", in document order, with the row
	(title, description) each belongs to, and the sections' titles."""

	def __init__(self):
		super().__init__(convert_charrefs=True)
		self.fields = []          # dicts: name, kind, value, checked, choices, datatype, row
		self.rows = {}            # row id -> {"title", "description"}
		self.legends = []
		self._in_form = False
		self._row = None
		self._capture = None      # (dict, key) that collects text
		self._select = None
		self._option = None

	def handle_starttag(self, tag, attrs):
		a = dict(attrs)
		cls = (a.get("class") or "").split()
		if tag == "form" and a.get("name") == "cbi":
			self._in_form = True
		if not self._in_form:
			return
		if tag == "div" and "cbi-value" in cls and (a.get("id") or "").startswith("cbi-"):
			self._row = a["id"]
			self.rows[self._row] = {"title": "", "description": ""}
		elif tag == "label" and "cbi-value-title" in cls and self._row:
			self._capture = (self.rows[self._row], "title")
		elif tag == "div" and "cbi-value-description" in cls and self._row:
			self._capture = (self.rows[self._row], "description")
		elif tag == "legend":
			self.legends.append("")
			self._capture = (self.legends, len(self.legends) - 1)
		elif tag == "input" and a.get("name"):
			self.fields.append({"name": a["name"], "kind": a.get("type", "text"), "value": a.get("value", ""),
				"checked": "checked" in a, "datatype": a.get("data-type"), "placeholder": a.get("placeholder"),
				"row": self._row})
		elif tag == "select" and a.get("name"):
			self._select = {"name": a["name"], "kind": "select", "value": None, "choices": [],
				"datatype": a.get("data-type"), "row": self._row}
			self.fields.append(self._select)
		elif tag == "option" and self._select is not None:
			self._option = [a.get("value", ""), ""]
			self._select["choices"].append(self._option)
			if "selected" in a:
				self._select["value"] = a.get("value", "")
			self._capture = (self._option, 1)

	def handle_endtag(self, tag):
		if tag == "form":
			self._in_form = False
		elif tag in ("label", "legend", "option") or (tag == "div" and self._capture):
			self._capture = None
		if tag == "select" and self._select is not None:
			if self._select["value"] is None and self._select["choices"]:
				self._select["value"] = self._select["choices"][0][0]
			self._select["choices"] = [tuple(c) for c in self._select["choices"]]
			self._select = None

	def handle_data(self, data):
		if self._capture:
			obj, key = self._capture
			obj[key] = obj[key] + data


class _TableParser(html.parser.HTMLParser):
	"""The rows of the table section fieldset#cbi-<config>-<type>: each
	(kind, id, cells) with kind "titles", "descr", "row" or "placeholder"
	and the cells' texts."""

	def __init__(self, fieldset_id):
		super().__init__(convert_charrefs=True)
		self.fieldset_id = fieldset_id
		self.rows = []
		self._depth = None        # fieldset nesting while inside the table
		self._divs = []           # roles of the open divs: "tr", "cell" or None

	def handle_starttag(self, tag, attrs):
		a = dict(attrs)
		cls = (a.get("class") or "").split()
		if tag == "fieldset":
			if self._depth is not None:
				self._depth += 1
			elif a.get("id") == self.fieldset_id:
				self._depth = 0
		if self._depth is None or tag != "div":
			return
		if "tr" in cls:
			kind = "row" if "cbi-section-table-row" in cls else "titles" if "cbi-section-table-titles" in cls \
				else "descr" if "cbi-section-table-descr" in cls else "placeholder" if "placeholder" in cls else "other"
			self.rows.append((kind, a.get("id"), []))
			self._divs.append("tr")
		elif ("td" in cls or "th" in cls) and self._divs and self._divs[-1] == "tr":
			self.rows[-1][2].append("")
			self._divs.append("cell")
		else:
			self._divs.append(None)

	def handle_endtag(self, tag):
		if self._depth is None:
			return
		if tag == "div" and self._divs:
			self._divs.pop()
		elif tag == "fieldset":
			self._depth -= 1
			if self._depth < 0:
				self._depth = None

	def handle_data(self, data):
		if self._depth is not None and "cell" in self._divs:
			cells = self.rows[-1][2]
			cells[-1] += data


def _cell(text):
	return " ".join(text.split())


class Page:
	def __init__(self, response):
		self.response = response
		self.status = response.status
		self.text = response.text
		p = _FormParser()
		p.feed(self.text)
		self.fields = p.fields
		self.rows = p.rows
		self.legends = [l.strip() for l in p.legends]
		self.invalid = INVALID in self.text
		self.applying = "Applying configuration changes" in self.text

	def field(self, name):
		for f in self.fields:
			if f["name"] == name:
				return f
		raise KeyError(name)

	def has(self, name):
		return any(f["name"] == name for f in self.fields)

	def value(self, name):
		"""What the field shows: its text, the chosen choice, or for a check
		box whether it is ticked."""
		f = self.field(name)
		return f["checked"] if f["kind"] == "checkbox" else f["value"]

	def choices(self, name):
		return [(v, l.strip()) for v, l in self.field(name)["choices"]]

	def row(self, name):
		"""(title, description) of the field's row."""
		r = self.rows[self.field(name)["row"]]
		return r["title"].strip(), r["description"].strip()

	def sections(self, config, option):
		"""The sections whose field option the page shows, in page order."""
		out = []
		for f in self.fields:
			m = re.match(r"^cbid\.%s\.([^.]+)\.%s$" % (re.escape(config), re.escape(option)), f["name"])
			if m:
				out.append(m.group(1))
		return out

	def _table(self, config, stype, kind):
		p = _TableParser("cbi-%s-%s" % (config, stype))
		p.feed(self.text)
		return [(rid, [_cell(c) for c in cells]) for k, rid, cells in p.rows if k == kind]

	def table(self, config, stype):
		"""The rows of a table section: (section, [cell texts])."""
		prefix = "cbi-%s-" % config
		return [(rid[len(prefix):], cells) for rid, cells in self._table(config, stype, "row")]

	def table_head(self, config, stype):
		"""(titles, descriptions) of a table section's columns."""
		return self._table(config, stype, "titles")[0][1], self._table(config, stype, "descr")[0][1]

	def table_empty(self, config, stype):
		"""The text a table section shows in place of rows, if any."""
		rows = self._table(config, stype, "placeholder")
		return rows[0][1][0] if rows else None

	def posted(self, changes=None, button="cbi.save"):
		"""The fields that a press of button posts."""
		changes = dict(changes or {})
		out = []
		for f in self.fields:
			name, kind = f["name"], f["kind"]
			if kind == "submit":
				continue
			if name in changes:
				v = changes.pop(name)
				if v is None:
					continue
				if kind == "checkbox":
					if v is True:
						out.append((name, f["value"]))
					elif v is not False:
						out.append((name, v))
					continue
				out.append((name, v))
			elif kind == "checkbox":
				if f["checked"]:
					out.append((name, f["value"]))
			else:
				out.append((name, f["value"]))
		out += [(k, v) for k, v in changes.items() if v is not None and v is not True and v is not False]
		if button:
			out.append((button, "1"))
		return out


class Session:
	"""A logged-in web session: the sysauth cookie (the session id)."""

	def __init__(self, sb, sid):
		self.sb, self.sid = sb, sid

	@classmethod
	def login(cls, sb, password, username="root"):
		r = web.post_form(sb, "/cgi-bin/luci/", {"luci_username": username, "luci_password": password})
		assert r.status == 302, r
		m = re.match(r"sysauth=([0-9a-f]+)", r.headers.get("set-cookie", ""))
		assert m, r.headers
		return cls(sb, m.group(1))

	def request(self, method, path, body=None):
		headers = {"Cookie": "sysauth=" + self.sid}
		if body is not None:
			headers["Content-Type"] = "application/x-www-form-urlencoded"
		return web.request(self.sb, method, "/cgi-bin/luci" + path, body=body, headers=headers)

	def get(self, path):
		return Page(self.request("GET", path))

	def post(self, path, fields):
		return Page(self.request("POST", path, urllib.parse.urlencode(fields)))

	def submit(self, page, changes=None, button="cbi.save", path=None):
		"""Posts page's form with changes, as a press of button."""
		path = path or urllib.parse.urlsplit(self.action(page)).path[len("/cgi-bin/luci"):]
		return self.post(path, page.posted(changes, button))

	@staticmethod
	def action(page):
		m = re.search(r'<form method="post" name="cbi" action="([^"]*)"', page.text)
		assert m, page.text[:500]
		return html.unescape(m.group(1))

	def staged(self, key):
		"""The value the session sees for key (config.section.option):
		staged changes over the committed file; None when unset."""
		r = self.sb.exec(["uci", "-P", "/var/run/rpcd/uci-" + self.sid, "-q", "get", key])
		return r.stdout.rstrip("\n") if r.returncode == 0 else None

	def changes(self, config):
		r = self.sb.exec(["uci", "-P", "/var/run/rpcd/uci-" + self.sid, "changes", config])
		return r.stdout

	def uci(self, method, args):
		"""A call of the `uci` object in this session (staged, as the page's)."""
		res = web.call(self.sb, self.sid, "uci", method, args)
		assert res[0] == 0, (method, args, res)
		return res[1] if len(res) > 1 else None

	def confirm(self):
		assert web.call(self.sb, self.sid, "uci", "confirm", {}) == [0]


MENU_LUA = """
package.path = "/usr/lib/lua/?.lua;" .. package.path
local node = require("luci.dispatcher").createtree()
for name in (PATH):gmatch("[^/]+") do node = node.children[name] end
local function copy(n)
	local out = { title = n.title, order = n.order, action = n.action, leaf = n.leaf or false,
		children = {} }
	for name, child in pairs(n.children or {}) do out.children[name] = copy(child) end
	return out
end
print(require("luci.jsonc").stringify(copy(node)))
"""


def menu(sb, path):
	"""The dispatcher's node at path ("admin/services") with its children,
	as the controllers and menu files declare them: {title, order, action,
	leaf, children: {name: node}}."""
	r = sb.exec(["/usr/bin/lua", "-e", MENU_LUA.replace("PATH", json.dumps(path))])
	assert r.returncode == 0, r.stderr
	return json.loads(r.stdout)


def committed(sb, key):
	"""The committed value of key, None when unset."""
	r = sb.exec(["uci", "-q", "get", key])
	return r.stdout.rstrip("\n") if r.returncode == 0 else None
