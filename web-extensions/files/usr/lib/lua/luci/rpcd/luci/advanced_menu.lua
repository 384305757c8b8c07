-- The advanced menu mode of the `luci` bus object: on while an entry stands
-- at /var/advanced_menu (in RAM, so off after every boot).
--   isAdvancedMenuEnabled {} -> {result: whether the flag exists}
--   toggleAdvancedMenu {}    -> {result: whether the flag was created or
--                               removed}; then the web framework's caches
--                               /tmp/luci-* are deleted, so that the next
--                               request builds the menu from the new flag
local methods = ...
local sysio = require "luci.sysio"

local FLAG = "/var/advanced_menu"
local CACHEDIR, CACHEPREFIX = "/tmp", "luci-"

local function log(...)
	io.stderr:write("luci: ", table.concat({ ... }), "\n")
end

local function present()
	return sysio.lstat(FLAG) ~= nil
end

-- Every /tmp/luci-* entry, directories with what they hold; links are
-- removed, never followed. Failures are only logged.
local function drop_caches()
	for _, name in ipairs(sysio.dir(CACHEDIR) or {}) do
		if name:sub(1, #CACHEPREFIX) == CACHEPREFIX then
			local ok, err = sysio.rmtree(CACHEDIR .. "/" .. name)
			if not ok and sysio.lstat(CACHEDIR .. "/" .. name) then
				log("toggleAdvancedMenu: cannot delete ", CACHEDIR, "/", name, ": ", tostring(err))
			end
		end
	end
end

methods.isAdvancedMenuEnabled = {
	args = {},
	call = function()
		return { result = present() }
	end,
}

methods.toggleAdvancedMenu = {
	args = {},
	call = function()
		local ok, err
		if present() then
			-- whatever stands there: a link is removed, not followed
			ok, err = sysio.rmtree(FLAG)
		else
			-- written beside it and renamed into place: a link that
			-- appears meanwhile is replaced, never written through
			ok, err = sysio.writefile(FLAG, "", "644")
		end
		if not ok then log("toggleAdvancedMenu: ", tostring(err)) end
		drop_caches()
		return { result = ok == true }
	end,
}
