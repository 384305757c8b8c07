-- The list template cbi/add_rule: one "Add" button that creates a section,
-- the first one too.
local here = debug.getinfo(1, "S").source:sub(2):match("^(.*)/[^/]*$")
local H = require "harness"
local sysio = require "luci.sysio"
local root = H.setup()
sysio.writefile(root .. "/view/cbi/add_rule.htm",
	sysio.readfile(here .. "/../files/usr/lib/lua/luci/view/cbi/add_rule.htm"))
sysio.mkdir(root .. "/cbi/webext", "755")
sysio.writefile(root .. "/cbi/webext/rules.lua", [[
local m = Map("webext", "Rules")
local s = m:section(TableSection, "rule", "Rules")
s.addremove = true
s.anonymous = true
s.template_addremove = "cbi/add_rule"
local o = s:option(Value, "host", "Host")
o.default = "8.8.8.8"
return m
]])
sysio.writefile(root .. "/conf/webext", "")
sysio.writefile(root .. "/menu/webext.json", [[{
	"webext": { "title": "Rules", "action": { "type": "cbi", "path": "webext/rules" } }
}]])

local function rules()
	local out = {}
	H.uci():foreach("webext", "rule", function(s) out[#out + 1] = s end)
	return out
end

case("the first and the next section", function()
	local status, _, body = H.request("/webext")
	eq(status, 200)
	local area = body:match('<div class="table%-wrapper table%-addremove">(.-)</div>')
	assert(area, "no add area")
	assert(area:find('<input type="submit" class="btn" name="cbi.cts.webext.rule." value="Add" title="Add" />', 1, true), area)
	assert(not area:find("Invalid", 1, true))
	assert(not area:find('type="text"', 1, true), "no name field")
	H.request("/webext", { { "cbi.submit", "1" }, { "cbi.cts.webext.rule.", "Add" } })
	local list = rules()
	eq(#list, 1)
	eq(list[1].host, "8.8.8.8", "defaults filled in")
	assert(list[1][".anonymous"], "anonymous")
	-- the button now names the last section; pressing it adds another
	_, _, body = H.request("/webext")
	assert(body:find('name="cbi.cts.webext.rule.' .. list[1][".name"] .. '"', 1, true))
	H.request("/webext", { { "cbi.submit", "1" }, { "cbi.cts.webext.rule.whatever", "Add" } })
	eq(#rules(), 2)
end)

case("a failed creation shows Invalid", function()
	sysio.writefile(root .. "/cbi/webext/rules.lua", (sysio.readfile(root .. "/cbi/webext/rules.lua"):gsub(
		"return m", "function s.create() return nil end\nreturn m")))
	local _, _, body = H.request("/webext", { { "cbi.submit", "1" }, { "cbi.cts.webext.rule.x", "Add" } })
	local area = body:match('<div class="table%-wrapper table%-addremove">(.-)</div>')
	assert(area:find('<td class="td cbi-section-error">Invalid</td>', 1, true), area)
	eq(#rules(), 2)
end)

H.cleanup()
