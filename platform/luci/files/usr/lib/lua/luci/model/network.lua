-- The network configuration (package "network"): interfaces and their
-- protocols, through the cursor given to init() (the session's by default).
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

local Network = util.class()
M.Network = Network

function Network:__init__(name) self.sid = name end
function Network:name() return self.sid end
function Network:get(opt) return uci():get("network", self.sid, opt) end
function Network:set(opt, value) return uci():set("network", self.sid, opt, value) end
function Network:del(opt) return uci():delete("network", self.sid, opt) end
function Network:proto() return self:get("proto") or "none" end
function Network:is_loopback() return self.sid == "loopback" or self:get("ifname") == "lo" end

-- The interface's devices (option ifname or device), as a list.
function Network:ifnames()
	local v = self:get("ifname") or self:get("device")
	if type(v) == "table" then return v end
	local out = {}
	for w in tostring(v or ""):gmatch("%S+") do out[#out + 1] = w end
	return out
end

-- Every interface section, by name.
function M.get_networks()
	local out = {}
	uci():foreach("network", "interface", function(s) out[#out + 1] = Network(s[".name"]) end)
	table.sort(out, function(a, b) return a.sid < b.sid end)
	return out
end

function M.get_network(name)
	if type(name) == "string" and uci():get("network", name) == "interface" then return Network(name) end
end

-- The interfaces of one protocol.
function M.get_networks_by_proto(proto)
	local out = {}
	for _, n in ipairs(M.get_networks()) do
		if n:proto() == proto then out[#out + 1] = n end
	end
	return out
end

function M.add_network(name, options)
	if type(name) ~= "string" or not name:match("^[a-zA-Z0-9_]+$") or uci():get("network", name) then return nil end
	if not uci():section("network", "interface", name, options) then return nil end
	return Network(name)
end

function M.del_network(name)
	if not M.get_network(name) then return false end
	return uci():delete("network", name) and true or false
end

return M
