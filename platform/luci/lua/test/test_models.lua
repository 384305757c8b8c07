-- The firewall and network models over a cursor.
local sysio = require "luci.sysio"
local uci = require "uci"
local fw = require "luci.model.firewall"
local net = require "luci.model.network"

local dir = tmpdir()
sysio.mkdir(dir .. "/conf", "755")
sysio.writefile(dir .. "/conf/firewall", [[
config zone 'lan'
	option name 'lan'
	option network 'lan'

config zone
	option name 'wan'
	list network 'wan'
	list network 'wan6'

config forwarding
	option src 'lan'
	option dest 'wan'

config forwarding
	option src 'vpn'
]])
sysio.writefile(dir .. "/conf/network", [[
config interface 'loopback'
	option ifname 'lo'
	option proto 'static'

config interface 'lan'
	option proto 'static'

config interface 'gre1'
	option proto 'gre'
]])
local muci = require "luci.model.uci"
muci.confdir, muci.savedir = dir .. "/conf", dir .. "/save"
local c = muci.cursor()
fw.init(c)
net.init(c)

case("zones", function()
	eq(fw.get_zone("lan").sid, "lan")
	local wan = fw.get_zone("wan")
	assert(wan and wan.sid:match("^cfg"), "zone by name")
	eq(wan:network(), { "wan", "wan6" })
	eq(fw.get_zone("nosuch"), nil)
	eq(fw.get_zone_by_network("wan6").sid, wan.sid)
	eq(#fw.get_zones(), 2)
	local vpn = fw.add_zone("vpn", { input = "ACCEPT" })
	eq(vpn:name(), "vpn")
	eq(vpn:get("input"), "ACCEPT")
	eq(fw.add_zone("vpn"), nil)
	eq(fw.add_zone("bad name"), nil)
end)

case("forwardings", function()
	-- only forwardings with both ends count
	eq(#fw.get_forwardings(), 1)
	local lan = fw.get_zone("lan")
	eq(#lan:get_forwardings_by("src"), 1)
	eq(#lan:get_forwardings_by("dest"), 0)
	-- a new pair is added once
	local f = lan:add_forwarding_from("vpn")
	eq(f:src(), "vpn")
	eq(f:dest(), "lan")
	lan:add_forwarding_from("vpn")
	eq(#fw.get_forwardings(), 2)
	-- the existing pair is not added again, nor to itself, nor to a bad name
	lan:add_forwarding_to("wan")
	eq(lan:add_forwarding_to("lan"), nil)
	eq(lan:add_forwarding_to("bad-zone"), nil)
	eq(lan:add_forwarding_to("x y"), nil)
	eq(#fw.get_forwardings(), 2)
	-- staged, not committed
	assert(not sysio.readfile(dir .. "/conf/firewall"):find("vpn'\n\toption dest", 1, true))
end)

case("networks", function()
	local names = {}
	for _, n in ipairs(net.get_networks()) do names[#names + 1] = n:name() end
	eq(names, { "gre1", "lan", "loopback" })
	eq(net.get_network("loopback"):is_loopback(), true)
	eq(#net.get_networks_by_proto("gre"), 1)
	local g = net.get_network("gre1")
	g:set("auto", "0")
	eq(c:get("network", "gre1", "auto"), "0")
	g:del("auto")
	eq(c:get("network", "gre1", "auto"), nil)
	eq(net.get_network("nosuch"), nil)
end)

sysio.rmtree(dir)
