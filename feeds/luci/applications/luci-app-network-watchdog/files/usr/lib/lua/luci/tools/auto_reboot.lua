-- Pieces shared by the Auto Reboot forms: the modems that an action may
-- restart, the action labels of the lists, the edit pages' section lookup.
local cbi = require "luci.cbi"
local dsp = require "luci.dispatcher"
local http = require "luci.http"
local i18n = require "luci.i18n"

local M = {}

local translate = i18n.translate

-- The modems offered for a restart, stored in the option `modem`.
M.modems = {
	{ "1", "Cellular 1" },
	{ "2", "Cellular 2" },
}

local labels = { ["1"] = "Reboot", ["2"] = "Modem reboot", ["3"] = "None" }

-- The list's label of an action value; "None" for any other or none.
function M.action_label(value)
	return translate(labels[value] or "None")
end

-- A stored option as one text (a list joined by blanks); nil when unset or
-- empty.
function M.get(map, section, option)
	local v = map:get(section, option)
	if type(v) == "table" then v = table.concat(v, " ") end
	if v == "" then return nil end
	return v
end

-- The time of day of a reboot schedule, "hour:minute" from its two
-- options; nil unless both are set.
function M.time_of_day(map, section)
	local hour, minute = M.get(map, section, "hour"), M.get(map, section, "minute")
	if hour == nil or minute == nil then return nil end
	return hour .. ":" .. minute
end

-- The text with its first letter in upper case.
function M.capital(text)
	return (text:gsub("^%l", string.upper))
end

-- The address of a list (its page below admin/services/auto-reboot), or
-- of a section's edit page when section is given.
function M.url(page, section)
	return dsp.build_url("admin", "services", "auto-reboot", page, section)
end

-- The form of an edit page (path below admin/services/auto-reboot) for the
-- section name of its address: the map and its one section, titled, which
-- is not removed here; saving returns to the list. Without a section of
-- type stype by that name, the page answers with the way back to the list
-- and there is no form (nil).
function M.edit_form(config, stype, page, name, title)
	local m = cbi.Map(config)
	if type(name) ~= "string" or not name:match("^[%w_]+$") or m:get(name) ~= stype then
		http.redirect(M.url(page))
		return nil
	end
	m.redirect = M.url(page)
	local s = m:section(cbi.NamedSection, name, stype, title)
	s.anonymous = true
	s.addremove = false
	return m, s
end

-- The action field of an edit page with its choices: the router's reboot,
-- the modem restart while there is a modem to restart, then more (value,
-- label pairs); and the modem field, shown for the modem restart when there
-- is more than one modem to choose from.
function M.action_fields(section, title, description, more)
	local action = section:option(cbi.ListValue, "action", title, description)
	action:value("1", translate("Device reboot"))
	if #M.modems > 0 then
		action:value("2", translate("Modem reboot"))
	end
	for _, choice in ipairs(more or {}) do action:value(choice[1], choice[2]) end

	if #M.modems > 1 then
		local modem = section:option(cbi.ListValue, "modem", translate("Modem"))
		for _, m in ipairs(M.modems) do modem:value(m[1], translate(m[2])) end
		modem:depends("action", "2")
	end
	return action
end

return M
