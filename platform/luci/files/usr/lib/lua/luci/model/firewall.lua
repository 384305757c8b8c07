-- The firewall configuration (package "firewall"): zones and forwardings,
-- through the cursor given to init() (the session's cursor by default), so
-- that changes join the session's staged changes.
local util = require "luci.util"

local M = {}

local cursor

function M.init(c)
	cursor = c or require("luci.model.uci").cursor()
	return M
end

local function uci()
	return cursor or M.init() and cursor
end

local Zone = util.class()
local Forwarding = util.class()
M.Zone, M.Forwarding = Zone, Forwarding

-- Zones

function Zone:__init__(sid)
	self.sid = sid
end

function Zone:get(opt) return uci():get("firewall", self.sid, opt) end
function Zone:set(opt, value) return uci():set("firewall", self.sid, opt, value) end
function Zone:name() return self:get("name") end

function Zone:network()
	local v = self:get("network")
	if type(v) == "table" then return v end
	local out = {}
	for w in tostring(v or ""):gmatch("%S+") do out[#out + 1] = w end
	return out
end

function Zone:add_network(net)
	local list = self:network()
	if util.contains(list, net) then return true end
	list[#list + 1] = net
	return self:set("network", list)
end

-- Forwardings that have both ends and whose end `what` ("src" or "dest") is
-- this zone.
function Zone:get_forwardings_by(what)
	local name = self:name()
	local out = {}
	for _, f in ipairs(M.get_forwardings()) do
		if f:get(what) == name then out[#out + 1] = f end
	end
	return out
end

-- A forwarding from src to dest: only between two different zones, towards
-- a zone name of letters, digits and underscores, and not twice.
local function add_forwarding(src, dest)
	if type(src) ~= "string" or type(dest) ~= "string" or src == dest then return nil end
	if not dest:match("^[a-zA-Z0-9_]+$") or not src:match("^[a-zA-Z0-9_]+$") then return nil end
	for _, f in ipairs(M.get_forwardings()) do
		if f:src() == src and f:dest() == dest then return f end
	end
	local sid = uci():section("firewall", "forwarding", nil, { src = src, dest = dest })
	return sid and Forwarding(sid) or nil
end

function Zone:add_forwarding_to(dest) return add_forwarding(self:name(), dest) end
function Zone:add_forwarding_from(src) return add_forwarding(src, self:name()) end

function M.get_zones()
	local out = {}
	uci():foreach("firewall", "zone", function(s) out[#out + 1] = Zone(s[".name"]) end)
	return out
end

-- The zone whose section id is name, else the first whose option name is.
function M.get_zone(name)
	if type(name) ~= "string" then return nil end
	if uci():get("firewall", name) == "zone" then return Zone(name) end
	for _, z in ipairs(M.get_zones()) do
		if z:name() == name then return z end
	end
	return nil
end

function M.get_zone_by_network(net)
	for _, z in ipairs(M.get_zones()) do
		if util.contains(z:network(), net) then return z end
	end
end

-- A new anonymous zone named name (nil when one of that name exists).
function M.add_zone(name, options)
	if type(name) ~= "string" or not name:match("^[a-zA-Z0-9_]+$") or M.get_zone(name) then return nil end
	local values = util.clone(options or {})
	values.name = name
	local sid = uci():section("firewall", "zone", nil, values)
	return sid and Zone(sid) or nil
end

function M.del_zone(name)
	local z = M.get_zone(name)
	if not z then return false end
	local zname = z:name()
	uci():delete("firewall", z.sid)
	uci():delete_all("firewall", "forwarding", function(s) return s.src == zname or s.dest == zname end)
	return true
end

-- Forwardings

function Forwarding:__init__(sid) self.sid = sid end
function Forwarding:get(opt) return uci():get("firewall", self.sid, opt) end
function Forwarding:set(opt, value) return uci():set("firewall", self.sid, opt, value) end
function Forwarding:src() return self:get("src") end
function Forwarding:dest() return self:get("dest") end
function Forwarding:src_zone() return M.get_zone(self:src()) end
function Forwarding:dest_zone() return M.get_zone(self:dest()) end

-- Every forwarding that has both a source and a destination.
function M.get_forwardings()
	local out = {}
	uci():foreach("firewall", "forwarding", function(s)
		if s.src and s.dest then out[#out + 1] = Forwarding(s[".name"]) end
	end)
	return out
end

function M.add_forwarding(src, dest) return add_forwarding(src, dest) end

return M
