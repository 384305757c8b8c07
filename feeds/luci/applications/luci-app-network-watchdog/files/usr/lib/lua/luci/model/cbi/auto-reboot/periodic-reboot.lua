-- The reboot schedules (package periodic_reboot), one row each: action, days,
-- time, switch, and the way to the edit page. "Add" makes a schedule that
-- reboots the router on Mondays at noon and opens its edit page.
local ar = require "luci.tools.auto_reboot"
local http = require "luci.http"

local m, s, o

m = Map("periodic_reboot")

s = m:section(TableSection, "reboot_instance", translate("Periodic Reboot"),
	translate("This section is used to set up Periodic Reboot instances - a function that reboots the router at a specified frequency regardless of other circumstances. It can be used as a prophylactic measure, for example, to reboot the router once at the end of every day."))
s.anonymous = true
s.addremove = true
s.extedit = function(section) return ar.url("periodic-reboot", section) end

function s.create(self)
	local created = self.map:add(self.sectiontype)
	if not created then return nil end
	self.map:set(created, "action", "1")
	self.map:set(created, "hour", "12")
	self.map:set(created, "minute", "00")
	self.map:set(created, "days", "mon")
	-- staged before the page moves on to the new schedule
	self.map.uci:save(self.config)
	http.redirect(ar.url("periodic-reboot", created))
	return created
end

o = s:option(DummyValue, "action", translate("Action"), translate("Action that will be executed at specified time"))
function o.cfgvalue(self, section)
	return ar.action_label(ar.get(m, section, "action"))
end

o = s:option(DummyValue, "days", translate("Days"), translate("Days when action should be executed"))
function o.cfgvalue(self, section)
	local days = {}
	for day in (ar.get(m, section, "days") or ""):gmatch("[^,]+") do days[#days + 1] = ar.capital(day) end
	return #days > 0 and table.concat(days, ", ") or "-"
end

o = s:option(DummyValue, "time", translate("Time"), translate("Day time when action should be executed"))
function o.cfgvalue(self, section)
	return ar.time_of_day(m, section) or "-"
end

o = s:option(Flag, "enable", translate("Enable"), translate("Enable periodic reboot instance"))
o.rmempty = false

return m
