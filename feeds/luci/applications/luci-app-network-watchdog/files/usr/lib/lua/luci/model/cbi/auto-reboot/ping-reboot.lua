-- The edit page of one watchdog rule (package ping_reboot), the section
-- named in the address; back to the list without one and after saving. The
-- action and interval lists keep the interval of a router reboot at five
-- minutes or more (views auto-reboot/lvalue and auto-reboot/time).
local ar = require "luci.tools.auto_reboot"

local m, s = ar.edit_form("ping_reboot", "ping_reboot", "ping-reboot", arg[1],
	translate("Ping/Wget Reboot Settings"))
if not m then return end
local o

o = s:option(Flag, "enable", translate("Enable"), translate("Turns the rule on or off."))
o.rmempty = false

o = s:option(ListValue, "type", translate("Type"), translate("Ping/Wget"))
o:value("ping", translate("Ping"))
o:value("wget", translate("Wget"))

o = ar.action_fields(s, translate("Action if no echo is received"),
	translate("Action that will be executed if there is no response after the specified amount of retries."),
	{ { "3", translate("None") } })
o.template = "auto-reboot/lvalue"

o = s:option(ListValue, "time", translate("Interval between pings"),
	translate("Time interval in minutes between two ping packets. E.g. if 5 min is selected, action will be performed at every 5th minute"))
o.template = "auto-reboot/time"
for _, minutes in ipairs({ "1", "2", "3", "4", "5", "15", "30" }) do
	o:value(minutes, translatef("%s mins", minutes))
end
o:value("60", translate("1 hour"))
o:value("120", translate("2 hours"))

-- The check always gets a time-out, a try count and a host (and a packet
-- size when it pings): these fields may not be left empty.
local function number(option, title, description, default, range)
	local f = s:option(Value, option, title, description)
	f.placeholder = default
	f.default = default
	f.datatype = "and(uinteger," .. range .. ")"
	f.rmempty = false
	return f
end

local ping_timeout = translate("Time interval (in seconds) to wait for ICMP (Internet Control Message Protocol) echo reply packet. Range [1 - 9999]")
number("time_out", translate("Ping timeout (sec)"), ping_timeout, "10", "range(1,9999)")

o = number("packet_size", translate("Packet size"), translate("ICMP packet size in bytes."), "56", "range(0,1000)")
o:depends("type", "ping")

number("retry", translate("Try count"),
	translate("Number of failed to receive ICMP (Internet Control Message Protocol) echo reply packets. Range [1 - 9999]"),
	"2", "range(1,9999)")

o = s:option(Value, "host", translate("Host"),
	translate("Hostname or IP address to which the ping/Wget requests will be sent. E.g. 1.1.1.1 or www.host.com (if DNS server is configured)"))
o.default = "8.8.8.8"
o.datatype = "host"
o.rmempty = false

return m
