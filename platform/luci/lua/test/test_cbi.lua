-- The form layer through the dispatcher: the show and save rules on the
-- fixture form of the test layer.
local H = require "harness"
H.setup()

local function items(c)
	local out = {}
	c:foreach("fixture", "item", function(s) out[#out + 1] = s end)
	return out
end

local function find(body, pattern)
	return body:match(pattern)
end

case("show rules", function()
	local status, _, body = H.request("/fixture/form")
	eq(status, 200)
	local item = items(H.uci())[1][".name"]
	local id = "cbid.fixture." .. item .. "."
	-- a stored value is shown
	assert(body:find('name="' .. id .. 'port" value="1502"', 1, true), "stored port not shown")
	-- a missing option shows the default
	assert(body:find('name="' .. id .. 'required" value="x"', 1, true), "default not shown")
	-- a list whose stored value is none of its choices shows the first choice
	assert(find(body, 'value="a" selected="selected">Mode A<'), "first choice not selected")
	-- a list with a default and nothing stored shows the default
	assert(find(body, 'value="115200" selected="selected"'), "list default not shown")
	-- the flag shows the stored 0 rather than its default 1
	assert(not find(body, 'name="cbid.fixture.global.enabled" value="1" checked'), "flag shows default")
	-- multi-value: the stored days are chosen
	for _, d in ipairs({ "mon", "wed", "fri" }) do
		assert(body:find('value="' .. d .. '" checked="checked"', 1, true), d .. " not chosen")
	end
	assert(not body:find('value="tue" checked', 1, true), "tue chosen")
	-- dependencies go to the browser
	assert(body:find('data-depends="[{&#34;cbid.fixture.' .. item .. '.mode&#34;:&#34;b&#34;}]"', 1, true), "no data-depends")
	-- tabs: the empty tab is left out; a field declared before the tabs shows
	assert(body:find('name="cbid.fixture.global.enabled"', 1, true), "untabbed field not shown")
	assert(body:find("Main", 1, true) and body:find("Files", 1, true))
	assert(not body:find("Nothing here", 1, true), "empty tab shown")
	-- table rows: Edit to the edit page, Delete with confirmation
	assert(body:find("/cgi-bin/luci/admin/fixture/edit/r1", 1, true), "no edit link")
	assert(body:find('name="cbi.rts.fixture.r1" value="Delete" title="Delete" onclick="return confirm(', 1, true), "no confirmed delete")
	-- the table's own add area template, the named add
	assert(body:find('class="fixture-add"', 1, true), "template_addremove not used")
	assert(body:find('name="cbi.cts.fixture.host.alpha"', 1, true), "no named add field")
	assert(body:find('name="cbi.cts.fixture.item.' .. item .. '" value="Add"', 1, true), "no anonymous add")
end)

local function base_post(item, extra)
	local id = "cbid.fixture." .. item .. "."
	local f = {
		{ "cbi.submit", "1" }, { "cbi.save", "Save" },
		{ "cbi.cbe.fixture.global.enabled", "1" },
		{ "cbid.fixture.global.title", "" },
		{ id .. "name", "" }, { id .. "mode", "a" }, { id .. "speed", "115200" },
		{ id .. "port", "1502" }, { id .. "note", "keep me" },
		{ "cbi.cbe.fixture." .. item .. ".on", "1" },
		{ "cbi.cbe.fixture." .. item .. ".days", "1" },
		{ id .. "days", "fri" }, { id .. "days", "mon" }, { id .. "days", "wed" },
		{ id .. "dns", "8.8.8.8" }, { id .. "dns", "" },
		{ id .. "required", "x" },
		{ "cbi.cbe.fixture.r1.enable", "1" },
		{ "cbid.fixture.alpha.addr", "10.0.0.1" },
	}
	for _, e in ipairs(extra or {}) do
		local replaced = false
		for _, x in ipairs(f) do
			if x[1] == e[1] and not e.add then x[2] = e[2] replaced = true end
		end
		if not replaced then f[#f + 1] = e end
	end
	local out = {}
	for _, x in ipairs(f) do if x[2] ~= false then out[#out + 1] = x end end
	return out
end

case("save rules", function()
	local c = H.uci()
	local item = items(c)[1][".name"]
	local status, head = H.request("/fixture/form", base_post(item, { { "cbid.fixture." .. item .. ".note", "" } }))
	eq(status, 200)
	c = H.uci()
	local s = c:get_all("fixture", item)
	-- the shown first choice differs from the stored value: written
	eq(s.mode, "a")
	-- an unchanged value stays, a default shown and posted is written
	eq(s.port, "1502")
	eq(s.speed, "115200")
	eq(s.required, "x")
	-- an emptied text field removes its option
	eq(s.note, nil)
	-- a hidden field (mode is not b) is removed
	eq(s.extra, nil)
	-- the flag without rmempty is written even unticked; the one with rmempty
	-- and its default stays absent
	eq(c:get("fixture", "global", "enabled"), "0")
	eq(s.on, nil)
	eq(c:get("fixture", "r1", "enable"), "0")
	-- multi-value: in the order of the choices, joined by the delimiter
	eq(s.days, "mon,wed,fri")
	eq(s.dns, { "8.8.8.8" })
	-- hooks: after save ran, the commit hook only runs on apply
	eq(c:get("fixture", "global", "saved"), "1")
	eq(c:get("fixture", "global", "hooked"), nil)
	-- nothing committed: the file still has the old values
	local file = io.open(H.root .. "/conf/fixture"):read("*a")
	assert(file:find("keep me", 1, true), "committed")
end)

case("failed checks", function()
	local item = items(H.uci())[1][".name"]
	local id = "cbid.fixture." .. item .. "."
	local status, _, body = H.request("/fixture/form", base_post(item, {
		{ id .. "port", "65536" }, { id .. "mode", "zzz" }, { id .. "required", "" },
		{ id .. "name", "ok-name" }, { id .. "dns", "not-an-ip", add = true },
		{ id .. "days", "tue;x", add = true } }))
	eq(status, 200)
	local c = H.uci()
	local s = c:get_all("fixture", item)
	eq(s.port, "1502")
	eq(s.mode, "a")
	eq(s.required, "x")
	eq(s.dns, { "8.8.8.8" })
	-- a choice of a multi-value that is none of its choices
	eq(s.days, "mon,wed,fri")
	-- the other fields are saved
	eq(s.name, "ok-name")
	-- the fields are marked and show what was posted
	assert(body:find("Some fields are invalid", 1, true))
	assert(body:find('cbi-value-error" id="cbi-fixture-' .. item .. '-port"', 1, true), "port not marked")
	assert(body:find('value="65536"', 1, true), "posted value not shown")
	assert(body:find('cbi-value-error" id="cbi-fixture-' .. item .. '-mode"', 1, true), "list not marked")
	assert(body:find('cbi-value-error" id="cbi-fixture-' .. item .. '-days"', 1, true), "multi-value not marked")
	assert(body:find("This field is required", 1, true), "required not marked")
end)

case("dependency shown: its value is saved", function()
	local item = items(H.uci())[1][".name"]
	local id = "cbid.fixture." .. item .. "."
	H.request("/fixture/form", base_post(item, { { id .. "mode", "b" }, { id .. "extra", "x1" } }))
	eq(H.uci():get("fixture", item, "extra"), "x1")
	H.request("/fixture/form", base_post(item, { { id .. "mode", "a" }, { id .. "extra", "x2" } }))
	eq(H.uci():get("fixture", item, "extra"), nil)
end)

case("dependency on a later field", function()
	local item = items(H.uci())[1][".name"]
	local id = "cbid.fixture." .. item .. "."
	H.request("/fixture/form", base_post(item, { { id .. "on", "1" }, { id .. "hint", "h1" } }))
	eq(H.uci():get("fixture", item, "on"), "1")
	eq(H.uci():get("fixture", item, "hint"), "h1")
	H.request("/fixture/form", base_post(item, { { id .. "hint", "h2" } }))
	eq(H.uci():get("fixture", item, "on"), nil)
	eq(H.uci():get("fixture", item, "hint"), nil)
end)

case("create and remove", function()
	local before = items(H.uci())
	local last = before[#before][".name"]
	H.request("/fixture/form", { { "cbi.submit", "1" }, { "cbi.cts.fixture.item." .. last, "Add" } })
	local after = items(H.uci())
	eq(#after, #before + 1)
	local new = after[#after]
	-- filled with the fields' defaults (a list without default: its first
	-- choice); a flag without default, a hidden field and text without
	-- default get nothing
	eq(new.mode, "a")
	eq(new.speed, "115200")
	eq(new.port, "502")
	eq(new.required, "x")
	eq(new.on, nil)
	eq(new.extra, nil)
	eq(new.note, nil)
	eq(new[".anonymous"], true)
	-- the table's own add template creates a row
	H.request("/fixture/form", { { "cbi.submit", "1" }, { "cbi.cts.fixture.row.r1", "Add" } })
	local rows = {}
	H.uci():foreach("fixture", "row", function(s) rows[#rows + 1] = s[".name"] end)
	eq(#rows, 2)
	-- remove
	H.request("/fixture/form", { { "cbi.submit", "1" }, { "cbi.rts.fixture." .. new[".name"], "Delete" } })
	eq(#items(H.uci()), #before)
	-- named add: a valid new name, a taken one, a bad one
	H.request("/fixture/form", { { "cbi.submit", "1" }, { "cbi.cts.fixture.host.alpha", "beta" } })
	eq(H.uci():get("fixture", "beta"), "host")
	for _, bad in ipairs({ "alpha", "bad-name", "bad name", "" }) do
		local _, _, body = H.request("/fixture/form", { { "cbi.submit", "1" }, { "cbi.cts.fixture.host.beta", bad } })
		assert(body:find('<div class="cbi-section-error">Invalid</div>', 1, true), "no Invalid for " .. bad)
	end
	eq(H.uci():get("fixture", "bad_name"), nil)
	-- an empty table shows its text
	H.request("/fixture/form", { { "cbi.submit", "1" }, { "cbi.rts.fixture.r1", "Delete" }, { "cbi.rts.fixture." .. rows[2], "Delete" } })
	local _, _, body = H.request("/fixture/form")
	assert(body:find("This section contains no values yet", 1, true), "no empty text")
end)

case("edit page: redirects and Back to Overview", function()
	local c = H.uci()
	c:set("fixture", "r9", "row")
	local status, head = H.request("/fixture/edit")
	eq(status, 302)
	assert(head:find("Location: /cgi-bin/luci/admin/fixture/form", 1, true), head)
	status, head = H.request("/fixture/edit/nosuch")
	eq(status, 302)
	local _, _, body = H.request("/fixture/edit/r9")
	assert(body:find("Back to Overview", 1, true), "no Back to Overview")
	assert(body:find("Row: r9", 1, true))
	-- saving returns to the list; the hidden modem is not stored
	status, head = H.request("/fixture/edit/r9", { { "cbi.submit", "1" }, { "cbi.save", "Save" },
		{ "cbid.fixture.r9.label", "L" }, { "cbid.fixture.r9.action", "1" }, { "cbid.fixture.r9.modem", "2" } })
	eq(status, 302)
	assert(head:find("Location: /cgi-bin/luci/admin/fixture/form", 1, true), head)
	c = H.uci()
	eq(c:get("fixture", "r9", "action"), "1")
	eq(c:get("fixture", "r9", "modem"), nil)
	H.request("/fixture/edit/r9", { { "cbi.submit", "1" }, { "cbi.save", "Save" },
		{ "cbid.fixture.r9.label", "L" }, { "cbid.fixture.r9.action", "2" }, { "cbid.fixture.r9.modem", "2" } })
	eq(H.uci():get("fixture", "r9", "modem"), "2")
end)

case("file upload", function()
	local boundary = "xyzBOUNDARY"
	local parts = {
		{ "cbi.submit", "1" }, { "cbi.save", "Save" }, { "cbi.cbe.fixture.global.enabled", "1" },
	}
	local body = {}
	for _, p in ipairs(parts) do
		body[#body + 1] = "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. p[1] .. "\"\r\n\r\n" .. p[2] .. "\r\n"
	end
	body[#body + 1] = "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"cbid.fixture.global.key\"; filename=\"my.key\"\r\nContent-Type: application/octet-stream\r\n\r\nSECRET\r\nKEY\r\n"
	body[#body + 1] = "--" .. boundary .. "--\r\n"
	H.request("/fixture/form", nil, "multipart/form-data; boundary=" .. boundary, table.concat(body))
	local path = H.uci():get("fixture", "global", "key")
	eq(path, H.root .. "/uploads/cbid.fixture.global.key")
	eq(io.open(path):read("*a"), "SECRET\r\nKEY")
	eq(require("luci.sysio").stat(path).mode, 384)
	-- a post without a new file keeps it
	H.request("/fixture/form", base_post(items(H.uci())[1][".name"]))
	eq(H.uci():get("fixture", "global", "key"), path)
end)

case("a GET with form fields in its query changes nothing", function()
	local before = H.uci():get("fixture", "global", "title")
	H.request("/fixture/form?cbi.submit=1&cbi.save=1&cbid.fixture.global.title=evil")
	eq(H.uci():get("fixture", "global", "title"), before)
end)

case("unknown paths", function()
	eq((H.request("/nosuch")), 404)
	eq((H.request("/fixture/form/extra")), 404)
	eq((H.request("/fixture")), 200)
end)

H.cleanup()
