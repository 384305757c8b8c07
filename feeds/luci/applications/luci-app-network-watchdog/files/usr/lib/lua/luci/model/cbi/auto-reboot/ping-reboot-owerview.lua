-- The watchdog's rules (package ping_reboot), one row each: what the rule
-- checks and does, its switch, and the way to its edit page. "Add" makes an
-- empty rule; Delete asks first.
local ar = require "luci.tools.auto_reboot"

local m, s, o

-- A column that shows the option's stored value as text, "-" without one.
local function column(option, title, description, show)
	local c = s:option(DummyValue, option, title, description)
	function c.cfgvalue(self, section)
		local v = ar.get(m, section, option)
		if show then return show(v) end
		return v or "-"
	end
	return c
end

m = Map("ping_reboot")

s = m:section(TableSection, "ping_reboot", translate("Ping Reboot Settings"),
	translate("This section displays Ping Reboot rules.") ..
	translate(" Ping Reboot is a health monitoring function that periodically sends ICMP or Wget requests to a specified IP address or host and waits for a response. If no response is received, the device will execute a specified action (reboot, by default).Click the 'Add' button to create more rules."))
s.anonymous = true
s.addremove = true
s.template_addremove = "cbi/add_rule"
s.delete_confirm = true
s.extedit = function(section) return ar.url("ping-reboot", section) end

-- A new rule is empty: its edit page shows what it would store.
function s.create(self)
	return self.map:add(self.sectiontype)
end

column("type", translate("Type"), translate("Ping/Wget"), function(v)
	return v and ar.capital(v) or "-"
end)
column("action", translate("Action"),
	translate("Action after the defined number of unsuccessfull retries (no echo reply for sent ICMP (Internet Control Message Protocol) packet received)"),
	ar.action_label)
column("time", translate("Interval (min)"), translate("Time interval in minutes between two ping packets"))
column("time_out", translate("Ping timeout (sec)"),
	translate("Time interval (in seconds) to wait for ICMP (Internet Control Message Protocol) echo reply packet. Range [1 - 9999]"))
column("retry", translate("Try count"),
	translate("Number of failed to receive ICMP (Internet Control Message Protocol) echo reply packets. Range [1 - 9999]"))

o = column("host", translate("Host"),
	translate("IP addresses or domain names which will be used to send ping packets to. E.g. 192.168.1.1 (or www.host.com if DNS server is configured correctly)"))
function o.cfgvalue(self, section)
	local hosts = {}
	for _, option in ipairs({ "host", "host1", "host2" }) do
		hosts[#hosts + 1] = ar.get(m, section, option)
	end
	return #hosts > 0 and table.concat(hosts, ", ") or "-"
end

o = s:option(Flag, "enable")
o.rmempty = false

return m
