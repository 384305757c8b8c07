-- The template engine. Templates are files NAME.htm under M.viewdir:
--   <% code %>        Lua code
--   <%= expression %> the value as it is (wrap outside data in pcdata())
--   <%: text %>       the text's translation
--   <%+ name %>       another template, rendered in the same scope
--   <%# comment %>    nothing
-- A "-" after "<%" drops the blanks before the tag, one before "%>" those
-- after it. Compiled templates are kept in M.cachedir.
local sysio = require "luci.sysio"
local util = require "luci.util"
local i18n = require "luci.i18n"

local M = {}

M.viewdir = "/usr/lib/lua/luci/view"
M.cachedir = "/tmp/luci-modulecache"

-- Names every template sees (beside the scope it is rendered with).
M.context = { viewns = {} }

-- Lua source of a template.
function M.parse(text, name)
	local code = { "local write, translate, include = write, translate, include\n" }
	local pos = 1
	local pending_trim = false
	local function text_chunk(s)
		if pending_trim then
			s = s:gsub("^%s+", "")
			pending_trim = false
		end
		if #s > 0 then code[#code + 1] = "write(" .. string.format("%q", s) .. ")\n" end
	end
	while true do
		local s, e = text:find("<%", pos, true)
		if not s then
			text_chunk(text:sub(pos))
			break
		end
		local before = text:sub(pos, s - 1)
		local ce = text:find("%>", e + 1, true)
		if not ce then
			error((name or "template") .. ": unclosed tag at byte " .. s, 0)
		end
		local inner = text:sub(e + 1, ce - 1)
		if inner:sub(1, 1) == "-" then
			before = before:gsub("%s+$", "")
			inner = inner:sub(2)
		end
		text_chunk(before)
		if inner:sub(-1) == "-" then
			inner = inner:sub(1, -2)
			pending_trim = true
		end
		local kind, body = inner:sub(1, 1), inner:sub(2)
		if kind == "=" then
			code[#code + 1] = "do local __v = (" .. body .. ") if __v ~= nil then write(tostring(__v)) end end\n"
		elseif kind == ":" or kind == "_" then
			local t = util.trim(body)
			if kind == "_" then t = t:gsub("%s+", " ") end
			code[#code + 1] = "write(translate(" .. string.format("%q", t) .. "))\n"
		elseif kind == "+" then
			code[#code + 1] = "include(" .. string.format("%q", util.trim(body)) .. ")\n"
		elseif kind == "#" then
			-- comment
		else
			code[#code + 1] = inner .. "\n"
		end
		pos = ce + 2
	end
	return table.concat(code)
end

-- A compiled template function (its environment is set at each render).
function M.compile(text, name)
	local src = M.parse(text, name)
	local fn, err = loadstring(src, "=" .. (name or "template"))
	if not fn then error(err, 0) end
	return fn
end

-- Compiled templates as bytecode: each render loads a fresh function, so a
-- template may be rendered again while it runs (its environment is its own).
local compiled = {}

-- The cache is used only while it is a directory of this user that no one
-- else may write.
local cache_ok
local function cachedir()
	if cache_ok == nil and M.cachedir then
		sysio.mkdir(M.cachedir, "700", true)
		local st = sysio.lstat(M.cachedir)
		local uid = require("luci.sys").process.info("uid")
		cache_ok = st ~= nil and st.type == "dir" and st.uid == uid and st.mode % 64 == 0
	end
	return cache_ok and M.cachedir or nil
end

local function load_file(name)
	local path = M.viewdir .. "/" .. name .. ".htm"
	local st = sysio.stat(path)
	if not st then error("template not found: " .. name, 0) end
	local key = path .. ":" .. st.ino .. ":" .. st.mtime .. ":" .. st.size
	local bin = compiled[key]
	local dir = cachedir()
	local cache = dir and (dir .. "/tpl-" .. sysio.hash(key) .. ".luac")
	if not bin and cache then
		bin = sysio.readfile(cache)
		if bin and not loadstring(bin, "=" .. name) then bin = nil end
	end
	if not bin then
		local text = assert(sysio.readfile(path))
		bin = string.dump(M.compile(text, name))
		if cache then sysio.writefile(cache, bin, "600") end
	end
	compiled[key] = bin
	return (loadstring(bin, "=" .. name))
end

function M.exists(name)
	return sysio.stat(M.viewdir .. "/" .. name .. ".htm") ~= nil
end

local base = setmetatable({}, { __index = function(_, k)
	local v = M.context.viewns[k]
	if v ~= nil then return v end
	return _G[k]
end })

local function run(fn, scope)
	local env = setmetatable({}, { __index = function(_, k)
		local v = scope and scope[k]
		if v ~= nil then return v end
		return base[k]
	end })
	setfenv(fn, env)
	fn()
end

-- Renders a template: scope's names come first, then the viewns, then _G.
function M.render(name, scope)
	run(load_file(name), scope)
end

function M.render_string(text, scope)
	run(M.compile(text, "string"), scope)
end

-- Default names of the view namespace.
local ns = M.context.viewns
ns.write = function(s) require("luci.http").write(s) end
ns.include = function(name)
	-- The including template's scope: its environment.
	local env = getfenv(2)
	run(load_file(name), env)
end
ns.translate = i18n.translate
ns._ = i18n.translate
ns.translatef = i18n.translatef
ns.pcdata = util.pcdata
ns.striptags = util.striptags
ns.attr = function(key, value)
	if value == nil then return "" end
	if type(value) == "table" then value = require("luci.jsonc").stringify(value) end
	return string.format(' %s="%s"', key, util.pcdata(value))
end
ns.ifattr = function(cond, key, value)
	if cond then return ns.attr(key, value == nil and key or value) end
	return ""
end

return M
