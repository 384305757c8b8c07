-- Runs requests through the dispatcher in this process, against a root tree
-- made of the shipped files and the test layer (no bus: no sessions).
local H = {}

local sysio = require "luci.sysio"
local http = require "luci.http"
local top = FILES .. "/../../.."
local layer = top .. "/tests/layers/luci-fixtures"

local function copytree(from, to)
	require("luci.util").exec({ "/bin/cp", "-a", from .. "/.", to })
end

-- The version module is the firmware's (web-extensions); pages here only
-- need its two names.
package.preload["luci.version"] = package.preload["luci.version"] or function()
	return { luciname = "LuCI", luciversion = "test" }
end

function H.setup()
	local root = tmpdir()
	H.root = root
	for _, d in ipairs({ "/view", "/conf", "/save", "/menu", "/ctl", "/cbi", "/tmp" }) do
		sysio.mkdir(root .. d, "755", true)
	end
	copytree(FILES .. "/usr/lib/lua/luci/view", root .. "/view")
	copytree(layer .. "/usr/lib/lua/luci/view", root .. "/view")
	copytree(FILES .. "/etc/config", root .. "/conf")
	copytree(layer .. "/etc/config", root .. "/conf")
	copytree(layer .. "/usr/lib/lua/luci/model/cbi", root .. "/cbi")
	local menu = sysio.readfile(layer .. "/usr/share/luci/menu.d/fixture.json")
	sysio.writefile(root .. "/menu/layer.json", (menu:gsub('"/tmp/', '"' .. root .. '/tmp/')))
	sysio.writefile(root .. "/menu/fixture.json", [[{
		"fixture": { "title": "Fixture", "action": { "type": "firstchild" } },
		"fixture/form": { "title": "Form", "order": 1, "action": { "type": "cbi", "path": "fixture/form" } },
		"fixture/edit": { "action": { "type": "cbi", "path": "fixture/edit" }, "leaf": true },
		"fixture/simple": { "action": { "type": "form", "path": "fixture/simple" } }
	}]])
	local tpl = require "luci.template"
	tpl.viewdir = root .. "/view"
	tpl.cachedir = nil
	local muci = require "luci.model.uci"
	muci.confdir = root .. "/conf"
	muci.savedir = root .. "/save"
	require("luci.cbi").modeldir = root .. "/cbi"
	require("luci.cbi").UPLOADDIR = root .. "/uploads"
	local disp = require "luci.dispatcher"
	disp.menudir = root .. "/menu"
	disp.controllerdir = layer .. "/usr/lib/lua/luci/controller"
	package.path = layer .. "/usr/lib/lua/?.lua;" .. package.path
	disp.indexcache = root .. "/tmp/luci-indexcache"
	return root
end

local function urlencode(fields)
	local parts = {}
	for _, f in ipairs(fields) do
		parts[#parts + 1] = http.urlencode(f[1]) .. "=" .. http.urlencode(f[2])
	end
	return table.concat(parts, "&")
end

-- request(path [, fields]) -> status, headers text, body. fields: a list of
-- {name, value}; with fields the request is a POST.
function H.request(path, fields, ctype, rawbody)
	local body = rawbody or (fields and urlencode(fields)) or ""
	local query = path:match("%?(.*)$")
	path = path:gsub("%?.*$", "")
	local env = {
		REQUEST_METHOD = (fields or rawbody) and "POST" or "GET",
		QUERY_STRING = query,
		PATH_INFO = path,
		SCRIPT_NAME = "/cgi-bin/luci",
		REQUEST_URI = "/cgi-bin/luci" .. path,
		CONTENT_LENGTH = tostring(#body),
		CONTENT_TYPE = ctype or "application/x-www-form-urlencoded",
	}
	local pos, out = 1, {}
	http.setup(function(k) return env[k] end,
		function(n) local c = body:sub(pos, pos + n - 1) pos = pos + n return c end,
		function(s) out[#out + 1] = s end)
	package.loaded["luci.dispatcher"].run()
	local text = table.concat(out)
	local head, rest = text:match("^(.-)\r\n\r\n(.*)$")
	return tonumber(head:match("^Status: (%d+)")), head, rest
end

function H.uci()
	return require("uci").cursor(H.root .. "/conf", H.root .. "/save")
end

function H.cleanup()
	sysio.rmtree(H.root)
end

return H
