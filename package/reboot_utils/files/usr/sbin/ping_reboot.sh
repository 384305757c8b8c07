#!/bin/sh
# Connectivity check of one watchdog rule, run by cron:
#   /usr/sbin/ping_reboot.sh SECTION
# Pings the rule's host, or fetches it over HTTP, and counts the failed
# checks in a row in the rule's option current_try. After `retry` failures
# it reboots the router (action 1) or asks the modem service to restart the
# rule's modem (action 2).

PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

. /lib/functions.sh
. /usr/share/libubox/jshn.sh
. /usr/share/reboot_utils/functions.sh

PACKAGE=ping_reboot
DOWNLOAD=/tmp/wget_check_file

debug() {
	logger -t ping_reboot.sh "$*"
}

section="$1"
case "$section" in
'' | *[!A-Za-z0-9_]*)
	echo "Usage: $0 SECTION (a section of /etc/config/$PACKAGE)" >&2
	exit 2
	;;
esac

status=0

# The store names an anonymous section after its position and its contents,
# so the name in a cron line goes stale once a check has changed the rule
# (its counter, its modem). A generated name that the store no longer knows
# stands for the anonymous section at the position it names. Within a run
# the rule is written through its index among the rules, which no change of
# its options moves.
find_rule() {
	local s type pos= n pass

	case "$section" in
	cfg[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]) pos="${section%????}" ;;
	esac
	for pass in name position; do
		[ "$pass" = position ] && [ -z "$pos" ] && break
		n=0
		for s in $CONFIG_SECTIONS; do
			config_get type "$s" TYPE
			[ "$type" = "$PACKAGE" ] || continue
			case "$pass" in
			name) [ "$s" = "$section" ] ;;
			position) [ "${s%????}" = "$pos" ] ;;
			esac
			if [ $? -eq 0 ]; then
				rule="$s"
				rule_ref="$PACKAGE.@$PACKAGE[$n]"
				return 0
			fi
			n=$((n + 1))
		done
	done
	return 1
}

# set_option OPTION VALUE: stores the option and commits the package.
set_option() {
	if uci -q set "$rule_ref.$1=$2" && uci -q commit "$PACKAGE"; then
		return 0
	fi
	debug "Cannot store $1 of $PACKAGE.$section"
	status=1
	return 1
}

# number VALUE: VALUE as a decimal number without leading zeros into
# $number; false unless VALUE is 1 to 9 digits.
number() {
	case "$1" in
	'' | *[!0-9]*) return 1 ;;
	esac
	[ "${#1}" -le 9 ] || return 1
	number="${1#"${1%%[!0]*}"}"
	number="${number:-0}"
	return 0
}

# The check itself; true when the host answered.
check_wget() {
	local url file ok=1

	case "$host" in
	http://* | https://*) url="$host" ;;
	*) url="http://$host" ;;
	esac
	# The check's process id in the name lets a stop remove the file of a
	# check it killed.
	if ! file=$(mktemp "$DOWNLOAD.$$.XXXXXX"); then
		debug "Cannot create a download file"
		return 1
	fi
	set -- -q
	[ -n "$time_out" ] && set -- "$@" -T "$time_out"
	set -- "$@" -O "$file" -- "$url"
	wget "$@" >/dev/null 2>&1
	[ -s "$file" ] && ok=0
	rm -f "$file"
	return "$ok"
}

check_ping() {
	set -- -q -c 1
	[ -n "$time_out" ] && set -- "$@" -W "$time_out"
	[ -n "$packet_size" ] && set -- "$@" -s "$packet_size"
	set -- "$@" -- "$host"
	ping "$@" >/dev/null 2>&1
}

restart_modem() {
	json_init
	json_add_string id "$modem"
	ubus call gsmd reinit_modems "$(json_dump)" >/dev/null 2>&1
	json_cleanup
}

exec_action() {
	set_option current_try 0
	case "$action" in
	1)
		debug "Rebooting router after $retry unsuccessful tries"
		reboot
		;;
	2)
		debug "Restarting modem after $retry unsuccessful tries"
		restart_modem
		;;
	esac
}

if ! config_load "$PACKAGE"; then
	debug "Cannot read the $PACKAGE package"
	exit 1
fi
find_rule || exit 0
config_get enable "$rule" enable
config_get time_out "$rule" time_out
config_get retry "$rule" retry
config_get host "$rule" host
config_get action "$rule" action
config_get current_try "$rule" current_try
config_get packet_size "$rule" packet_size
config_get modem "$rule" modem
config_get type "$rule" type

[ "$enable" = 1 ] || exit 0

if [ -z "$modem" ]; then
	modem=$(get_modem)
	[ -n "$modem" ] && set_option modem "$modem"
fi

# A count that is not a number starts again from 0.
number "$current_try" || number=0
count=$((number + 1))
set_option current_try "$count"

if [ "$type" = wget ]; then
	tool=wget
	check_wget
else
	tool=ping
	check_ping
fi
ok=$?

if [ "$ok" -eq 0 ]; then
	set_option current_try 0
	if [ "$tool" = wget ]; then
		debug "Wget URL successful."
	else
		debug "Ping URL successful."
	fi
	exit "$status"
fi

debug "Can't $tool URL."
if ! number "$retry"; then
	# Without a usable retry count the action never runs.
	if [ -z "$retry" ]; then
		debug "No retry option provided, no action is taken"
	else
		debug "The retry option is not a number, no action is taken"
	fi
	debug "Will be retrying $tool"
elif [ "$count" -ge "$number" ]; then
	exec_action
else
	debug "Will be retrying $tool"
fi
exit "$status"
