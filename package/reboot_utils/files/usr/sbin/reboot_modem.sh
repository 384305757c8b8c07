#!/bin/sh
# Restarts a modem through the modem service:
#   /usr/sbin/reboot_modem.sh [ID]
# Without an ID (or with an empty one) the modem is found as the watchdog
# finds it: /etc/board.json first, then the modem service's list. The exit
# status is that of the call.

PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

. /usr/share/libubox/jshn.sh
. /usr/share/reboot_utils/functions.sh

if [ $# -gt 1 ]; then
	echo "Usage: $0 [ID]" >&2
	exit 2
fi

id="$1"
[ -n "$id" ] || id=$(get_modem)

json_init
json_add_string id "$id"
ubus call gsmd reinit_modems "$(json_dump)"
