-- The Network menu. Its index runs on every request, so the Switch page
-- follows the advanced menu mode (/var/advanced_menu, any kind of entry) at
-- once.
module("luci.controller.admin.network", package.seeall)

function index()
	local fs = require "luci.fs"

	entry({ "admin", "network", "interfaces" }, view("network/interfaces"), _("Interfaces"), 10)

	local wifi = entry({ "admin", "network", "wireless" }, view("network/wireless"), _("Wireless"), 15)
	wifi.uci_depends = { wireless = { ["@wifi-device[0]"] = "wifi-device" } }

	if fs.access("/var/advanced_menu") then
		local switch = entry({ "admin", "network", "switch" }, view("network/switch"), _("Switch"), 20)
		switch.uci_depends = { network = { ["@switch[0]"] = "switch" } }
	end

	entry({ "admin", "network", "dhcp" }, view("network/dhcp"), _("DHCP and DNS"), 30)
	entry({ "admin", "network", "hosts" }, view("network/hosts"), _("Hostnames"), 40)
	entry({ "admin", "network", "routes" }, view("network/routes"), _("Static Routes"), 50)
	entry({ "admin", "network", "diagnostics" }, view("network/diagnostics"), _("Diagnostics"), 60)
end
