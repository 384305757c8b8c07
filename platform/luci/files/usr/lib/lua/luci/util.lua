-- Small helpers of the web framework: classes, texts, tables, the bus and
-- programs (argument vectors only, never a shell).
local sysio = require "luci.sysio"

local M = {}

-- class([base]) -> a class; calling it makes an instance and runs __init__.
function M.class(base)
	local cls = {}
	cls.__index = cls
	setmetatable(cls, {
		__index = base,
		__call = function(c, ...)
			local obj = setmetatable({}, c)
			if obj.__init__ then obj:__init__(...) end
			return obj
		end,
	})
	cls.super = base
	return cls
end

function M.instanceof(obj, cls)
	local mt = type(obj) == "table" and getmetatable(obj)
	while mt do
		if mt == cls then return true end
		local parent = getmetatable(mt)
		mt = parent and parent.__index
		if type(mt) ~= "table" then return false end
	end
	return false
end

local entities = { ["&"] = "&#38;", ["<"] = "&#60;", [">"] = "&#62;", ['"'] = "&#34;", ["'"] = "&#39;" }

-- A value as text that is safe inside markup and attribute values.
function M.pcdata(value)
	if value == nil then return nil end
	return (tostring(value):gsub("[&<>\"']", entities))
end

-- The text of markup: tags dropped, blanks collapsed, the rest escaped.
function M.striptags(value)
	if value == nil then return nil end
	local s = tostring(value):gsub("<[^>]*>", " "):gsub("%s+", " "):gsub("^ ", ""):gsub(" $", "")
	return M.pcdata(s)
end

function M.trim(s)
	return (tostring(s):gsub("^%s+", ""):gsub("%s+$", ""))
end

-- split(text, separator, max, pattern): separator is plain text unless pattern.
function M.split(str, sep, max, pattern)
	sep = sep or "\n"
	local out = {}
	if str == nil then return out end
	str = tostring(str)
	if #str == 0 then return { "" } end
	local pos = 1
	while true do
		if max and #out >= max - 1 and max > 0 then break end
		local s, e = str:find(sep, pos, not pattern)
		if not s or e < s then break end
		out[#out + 1] = str:sub(pos, s - 1)
		pos = e + 1
	end
	out[#out + 1] = str:sub(pos)
	return out
end

function M.contains(t, value)
	for k, v in pairs(t or {}) do
		if v == value then return k end
	end
	return false
end

function M.keys(t)
	local out = {}
	for k in pairs(t or {}) do out[#out + 1] = k end
	return out
end

-- Pairs in sorted key order.
function M.kspairs(t)
	local keys = M.keys(t)
	table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
	local i = 0
	return function()
		i = i + 1
		local k = keys[i]
		if k ~= nil then return k, t[k] end
	end
end

function M.clone(t, deep)
	if type(t) ~= "table" then return t end
	local out = {}
	for k, v in pairs(t) do
		out[k] = (deep and type(v) == "table") and M.clone(v, true) or v
	end
	return setmetatable(out, getmetatable(t))
end

function M.append(t, ...)
	for _, v in ipairs({ ... }) do
		if type(v) == "table" then
			for _, x in ipairs(v) do t[#t + 1] = x end
		elseif v ~= nil then
			t[#t + 1] = v
		end
	end
	return t
end

function M.combine(...)
	return M.append({}, ...)
end

-- Lua source of plain data (texts, numbers, booleans, tables of them).
function M.serialize_data(v)
	local t = type(v)
	if t == "string" then return string.format("%q", v) end
	if t == "number" or t == "boolean" or t == "nil" then return tostring(v) end
	if t ~= "table" then return "nil" end
	local out = {}
	for k, x in M.kspairs(v) do
		out[#out + 1] = "[" .. M.serialize_data(k) .. "]=" .. M.serialize_data(x)
	end
	return "{" .. table.concat(out, ",") .. "}"
end

function M.restore_data(text)
	local f = loadstring("return " .. text)
	if not f then return nil end
	setfenv(f, {})
	local ok, v = pcall(f)
	return ok and v or nil
end

-- A table whose fields are the modules below prefix, loaded on first use
-- (luci.http, luci.model.uci, ...): the global `luci` of pages and forms.
function M.namespace(prefix)
	return setmetatable({}, { __index = function(t, k)
		local name = prefix .. "." .. k
		local ok, mod = pcall(require, name)
		if not ok or type(mod) ~= "table" then
			if ok or tostring(mod):find("module '" .. name .. "' not found", 1, true) then
				mod = M.namespace(name)
			else
				error(mod, 2)
			end
		end
		rawset(t, k, mod)
		return mod
	end })
end

if type(rawget(_G, "luci")) ~= "table" or not getmetatable(_G.luci) then
	_G.luci = M.namespace("luci")
end

-- The bus. One connection per process, opened on first use.
local bus
function M.ubus(object, method, args, timeout)
	if not bus then
		local ubus = require "ubus"
		bus = ubus.connect()
		if not bus then return nil, 10, "Connection failed" end
	end
	if object == nil then return bus end
	return bus:call(object, method, args or {}, timeout)
end

-- Runs a program (argument vector) -> standard output, or nil and an error.
function M.exec(argv, input)
	local r, err = sysio.exec(argv, input)
	if not r then return nil, err end
	return r.stdout, r.code, r.stderr
end

-- Runs a program -> exit status (-1 when it could not run).
function M.call(argv, input)
	local r = sysio.exec(argv, input)
	return r and r.code or -1
end

return M
