-- The configuration cursor of a web session. Changes are staged in the
-- session's save directory (/var/run/rpcd/uci-<session>), the same one the
-- RPC daemon's `uci` object uses, and reach /etc/config only through the
-- daemon's apply. Reads and writes are checked against the session's grants.
local uci = require "uci"
local util = require "luci.util"

local M = {}

M.confdir = "/etc/config"
M.sessiondir = "/var/run/rpcd"
M.savedir = "/tmp/.uci"

local Cursor = util.class()

function Cursor:__init__(session)
	self.session = session
	self.savedir = session and (M.sessiondir .. "/uci-" .. session) or M.savedir
	self.c = uci.cursor(M.confdir, self.savedir)
	self.granted = {}
end

-- Grant check of the session for a package ("read" or "write").
function Cursor:allowed(pkg, mode)
	if not self.session then return true end
	local key = pkg .. "/" .. mode
	if self.granted[key] == nil then
		local r = util.ubus("session", "access", { ubus_rpc_session = self.session,
			scope = "uci", object = pkg, ["function"] = mode })
		self.granted[key] = type(r) == "table" and r.access == true
	end
	return self.granted[key]
end

local function denied(pkg)
	return nil, "Permission denied: " .. tostring(pkg)
end

local function reader(name)
	return function(self, pkg, ...)
		if not self:allowed(pkg, "read") then return denied(pkg) end
		return self.c[name](self.c, pkg, ...)
	end
end

local function writer(name)
	return function(self, pkg, ...)
		if not self:allowed(pkg, "write") then return denied(pkg) end
		return self.c[name](self.c, pkg, ...)
	end
end

Cursor.get = reader("get")
Cursor.get_all = reader("get_all")
Cursor.load = reader("load")
Cursor.set = writer("set")
Cursor.delete = writer("delete")
Cursor.add = writer("add")
Cursor.rename = writer("rename")
Cursor.reorder = writer("reorder")
Cursor.revert = writer("revert")

function Cursor:unload() return true end

-- Changes are staged as they are made; save only confirms the package.
function Cursor:save(pkg)
	if not self:allowed(pkg, "write") then return denied(pkg) end
	return true
end

function Cursor:commit(pkg)
	return nil, "Changes are committed by applying them"
end

function Cursor:changes(pkg)
	if pkg and not self:allowed(pkg, "read") then return denied(pkg) end
	return self.c:changes(pkg)
end

-- fn(section) for each section of type stype (nil: all), in file order.
function Cursor:foreach(pkg, stype, fn)
	if not self:allowed(pkg, "read") then return false end
	return self.c:foreach(pkg, stype, fn)
end

-- Value of an option of the first section of a type.
function Cursor:get_first(pkg, stype, opt, default)
	local value
	self:foreach(pkg, stype, function(s)
		local v = opt and s[opt] or s[".name"]
		if v ~= nil then value = v end
		return false
	end)
	if value == nil then return default end
	return value
end

-- An option as a list (a text becomes its blank-separated words).
function Cursor:get_list(pkg, sec, opt)
	local v = sec and self:get(pkg, sec, opt)
	if type(v) == "table" then return v end
	if type(v) == "string" and #v > 0 then
		local out = {}
		for w in v:gmatch("%S+") do out[#out + 1] = w end
		return out
	end
	return {}
end

function Cursor:get_bool(pkg, sec, opt)
	local v = self:get(pkg, sec, opt)
	return v == "1" or v == "true" or v == "yes" or v == "on"
end

function Cursor:set_list(pkg, sec, opt, values)
	if values == nil or (type(values) == "table" and #values == 0) then
		return self:delete(pkg, sec, opt)
	end
	return self:set(pkg, sec, opt, type(values) == "table" and values or { values })
end

-- Deletes every section of a type for which comparator(section) is true
-- (all of them without comparator).
function Cursor:delete_all(pkg, stype, comparator)
	local doomed = {}
	self:foreach(pkg, stype, function(s)
		if comparator == nil or comparator(s) then doomed[#doomed + 1] = s[".name"] end
	end)
	for _, name in ipairs(doomed) do self:delete(pkg, name) end
	return true
end

-- Creates a section (named, or anonymous when name is nil) with values.
function Cursor:section(pkg, stype, name, values)
	local ok, err
	if name then
		ok, err = self:set(pkg, name, stype)
	else
		name, err = self:add(pkg, stype)
		ok = name ~= nil
	end
	if not ok then return nil, err end
	for k, v in pairs(values or {}) do
		if type(k) == "string" and k:sub(1, 1) ~= "." then self:set(pkg, name, k, v) end
	end
	return name
end

-- Applies the session's changes through the RPC daemon; with rollback they
-- are undone unless confirmed within timeout seconds.
function Cursor:apply(rollback, timeout)
	if not self.session then return nil, "No session" end
	local args = { ubus_rpc_session = self.session, rollback = rollback and true or false }
	if rollback then args.timeout = timeout or 90 end
	return util.ubus("uci", "apply", args)
end

function Cursor:confirm()
	return util.ubus("uci", "confirm", { ubus_rpc_session = self.session })
end

function Cursor:get_confdir() return M.confdir end
function Cursor:get_savedir() return self.savedir end

-- A cursor of the request's session (luci.dispatcher.context.authsession);
-- a plain one outside a session.
function M.cursor(session)
	if session == nil then
		local ok, disp = pcall(require, "luci.dispatcher")
		session = ok and disp.context.authsession or nil
	end
	return Cursor(session)
end

-- A cursor of the store itself, outside any session (staged changes of the
-- default save directory).
function M.plain()
	return uci.cursor(M.confdir, M.savedir)
end

M.Cursor = Cursor

return M
