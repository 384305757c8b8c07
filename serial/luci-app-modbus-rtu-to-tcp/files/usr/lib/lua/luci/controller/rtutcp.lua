-- The Modbus gateway's page: Services -> "Modbus RTU To TCP".
module("luci.controller.rtutcp", package.seeall)

function index()
	entry({ "admin", "services", "rtutcp" }, cbi("rtutcp_add"), _("Modbus RTU To TCP"), 2)
end
