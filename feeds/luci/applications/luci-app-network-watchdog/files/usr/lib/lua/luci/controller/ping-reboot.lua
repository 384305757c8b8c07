-- Services -> "Auto Reboot": the connectivity watchdog's rules ("Ping/Wget
-- Reboot") and the reboot schedules ("Periodic Reboot"). Each page is the
-- list without a further path element and the edit page of the section
-- named by one.
module("luci.controller.ping-reboot", package.seeall)

function index()
	entry({ "admin", "services", "auto-reboot" }, firstchild(), _("Auto Reboot"), 30)
	entry({ "admin", "services", "auto-reboot", "ping-reboot" },
		arcombine(cbi("auto-reboot/ping-reboot-owerview"), cbi("auto-reboot/ping-reboot")),
		_("Ping/Wget Reboot"), 1).leaf = true
	entry({ "admin", "services", "auto-reboot", "periodic-reboot" },
		arcombine(cbi("auto-reboot/periodic-reboot"), cbi("auto-reboot/reboot-instance")),
		_("Periodic Reboot"), 2).leaf = true
end
