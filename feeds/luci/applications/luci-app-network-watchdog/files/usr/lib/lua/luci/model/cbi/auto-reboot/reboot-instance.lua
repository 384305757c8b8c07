-- The edit page of one reboot schedule (package periodic_reboot), the
-- section named in the address; back to the list without one and after
-- saving. The time of day is one field, stored as `hour` and `minute`.
local ar = require "luci.tools.auto_reboot"

local m, s = ar.edit_form("periodic_reboot", "reboot_instance", "periodic-reboot", arg[1],
	translate("Modify Reboot instance"))
if not m then return end
local o

s:option(Flag, "enable", translate("Enable"), translate("Enable reboot instance"))

ar.action_fields(s, translate("Action"), translate("Action that will be executed at specified time"))

o = s:option(MultiValue, "days", translate("Week Days"),
	translate("Week days, when the reboot should happen. Atleast one selected day is mandatory."))
o.widget = "select"
o.delimiter = ","
o.size = 5
o.default = "mon"
o.rmempty = false
o:value("mon", translate("Monday"))
o:value("tue", translate("Tuesday"))
o:value("wed", translate("Wednesday"))
o:value("thu", translate("Thursday"))
o:value("fri", translate("Friday"))
o:value("sat", translate("Saturday"))
o:value("sun", translate("Sunday"))

o = s:option(Value, "time", translate("Day time (hh:mm)"), translate("Day time when action should be executed."))
o.placeholder = "12:00"
o.default = "12:00"
o.datatype = "time"
o.rmempty = false

function o.cfgvalue(self, section)
	return ar.time_of_day(m, section)
end

-- The digits before and after the colon, as typed (7:05 is hour 7,
-- minute 05).
function o.write(self, section, value)
	local hour, minute = value:match("^(%d+):(%d+)$")
	if not hour then return false end
	local a = m:set(section, "hour", hour)
	local b = m:set(section, "minute", minute)
	return a and b
end

-- Not an option of its own: nothing to remove.
function o.remove(self, section)
	return true
end

return m
