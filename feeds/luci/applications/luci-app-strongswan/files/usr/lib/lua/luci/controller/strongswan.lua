-- The IPsec pages: Services -> "IPsec" (the list of instances and the edit
-- page of one), and the two status endpoints that the status boxes poll.
module("luci.controller.strongswan", package.seeall)

function index()
	entry({ "admin", "services", "vpn" }, cbi("strongswan_add"), _("IPsec"), 2)
	entry({ "admin", "services", "vpn", "ipsec" },
		arcombine(cbi("strongswan_add"), cbi("strongswan_edit")), _("IPsec"), 2).leaf = true

	-- no title: not shown in the menu
	entry({ "admin", "status", "vpn", "ipsec_status" }, call("ipsec_status"))
	entry({ "admin", "status", "vpn", "ipsec_statusall" }, call("ipsec_statusall"))
end

-- The text of the IPsec status service as one JSON string; {} when the
-- service gives none (not running, not answering, no text).
local function status_reply(method)
	local reply = luci.util.ubus("ipsec-status", method, {})
	luci.http.prepare_content("application/json")
	if type(reply) == "table" and type(reply.message) == "string" then
		luci.http.write_json(reply.message)
	else
		luci.http.write("{}")
	end
end

function ipsec_status()
	status_reply("status")
end

function ipsec_statusall()
	status_reply("statusall")
end
