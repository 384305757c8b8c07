#!/bin/sh
# The platform's PPP helpers for protocol handlers that run pppd. A handler
# sources this file (with INCLUDE_ONLY set) and uses:
#
#   ppp_generic_init_config       declares the generic PPP options
#   ppp_generic_setup IFACE [PPPD_ARGS...]
#                                 hands pppd to the network daemon: the
#                                 options below, the connect and disconnect
#                                 commands the caller put into the shell
#                                 variables `connect` and `disconnect`, then
#                                 PPPD_ARGS and the words of `pppd_options`
#   ppp_generic_teardown IFACE    reports pppd's exit reason, stops pppd
#
# pppd stays in the foreground, names its link `pppname` (by default the
# running protocol, a hyphen and the interface) and reports addresses, the
# default route and the peer's DNS servers through /lib/netifd/ppp-up.

[ -n "$INCLUDE_ONLY" ] || {
	. /lib/functions.sh
	. /lib/netifd/netifd-proto.sh
	init_proto "$@"
}

ppp_generic_init_config() {
	proto_config_add_string username
	proto_config_add_string password
	proto_config_add_string keepalive
	proto_config_add_boolean keepalive_adaptive
	proto_config_add_int demand
	proto_config_add_string pppd_options
	proto_config_add_string connect
	proto_config_add_string disconnect
	[ -e /proc/sys/net/ipv6 ] && proto_config_add_string ipv6
	proto_config_add_boolean authfail
	proto_config_add_int mtu
	proto_config_add_string pppname
	proto_config_add_string unnumbered
	proto_config_add_boolean persist
	proto_config_add_int maxfail
	proto_config_add_int holdoff
}

_ppp_uint() {
	case "$1" in
	''|*[!0-9]*) return 1 ;;
	esac
	return 0
}

ppp_generic_setup() {
	local config="$1"
	local username password keepalive keepalive_adaptive demand pppd_options ipv6
	local authfail mtu pppname unnumbered persist maxfail holdoff
	local lcp_failure lcp_interval localip n
	shift
	json_get_vars username password keepalive keepalive_adaptive demand pppd_options ipv6 \
		authfail mtu pppname unnumbered persist maxfail holdoff

	[ -n "$pppname" ] || pppname="${proto:-ppp}-$config"

	# keepalive "FAILURES [INTERVAL]"; "0" switches the LCP echo off.
	lcp_failure=5
	lcp_interval=1
	if [ -n "$keepalive" ]; then
		lcp_failure="${keepalive%%[ ,]*}"
		lcp_interval="${keepalive#"$lcp_failure"}"
		lcp_interval="${lcp_interval#[ ,]}"
		[ -n "$lcp_interval" ] || lcp_interval=1
		if ! _ppp_uint "$lcp_failure" || ! _ppp_uint "$lcp_interval"; then
			echo "ppp: keepalive '$keepalive' is not 'FAILURES [INTERVAL]', using 5 1"
			lcp_failure=5
			lcp_interval=1
		fi
	fi

	if [ -n "$unnumbered" ]; then
		. /lib/functions/network.sh
		network_get_ipaddr localip "$unnumbered"
	fi

	# The command line, word by word, after what the caller gave.
	n=$#
	set -- "$@" /usr/sbin/pppd nodetach ipparam "$config" ifname "$pppname"
	[ -n "$localip" ] && set -- "$@" "$localip:"
	if [ "$lcp_failure" -gt 0 ]; then
		set -- "$@" lcp-echo-interval "$lcp_interval" lcp-echo-failure "$lcp_failure"
		[ "${keepalive_adaptive:-1}" = 1 ] && set -- "$@" lcp-echo-adaptive
	fi
	[ -e /proc/sys/net/ipv6 ] && [ "${ipv6:-1}" != 0 ] && set -- "$@" +ipv6
	set -- "$@" nodefaultroute usepeerdns
	[ "${demand:-0}" -gt 0 ] && set -- "$@" demand idle "$demand"
	if [ "$persist" = 1 ]; then
		set -- "$@" persist
		[ -n "$maxfail" ] && set -- "$@" maxfail "$maxfail"
		[ -n "$holdoff" ] && set -- "$@" holdoff "$holdoff"
	else
		set -- "$@" maxfail 1
	fi
	[ -n "$username" ] && set -- "$@" user "$username" password "$password"
	set -- "$@" ip-up-script /lib/netifd/ppp-up ip-down-script /lib/netifd/ppp-down
	[ -n "$mtu" ] && set -- "$@" mtu "$mtu" mru "$mtu"
	[ -n "$connect" ] && set -- "$@" connect "$connect"
	[ -n "$disconnect" ] && set -- "$@" disconnect "$disconnect"

	# Move the caller's arguments behind the generic ones.
	while [ "$n" -gt 0 ]; do
		set -- "$@" "$1"
		shift
		n=$((n - 1))
	done

	# pppd_options: further pppd options, split at blanks (never expanded as
	# file patterns).
	set -f
	# shellcheck disable=SC2086
	set -- "$@" $pppd_options
	set +f

	proto_run_command "$config" "$@"
}

# pppd's exit status ($ERROR, from the network daemon) as an error of the
# interface: options pppd refused, or an authentication the peer rejected
# (with `authfail`, no more attempts until the interface is brought up).
ppp_generic_teardown() {
	local interface="$1" authfail

	case "${ERROR-}" in
	2)
		proto_notify_error "$interface" INVALID_OPTIONS
		proto_block_restart "$interface"
		;;
	19)
		proto_notify_error "$interface" AUTH_FAILED
		json_get_var authfail authfail
		[ "$authfail" = 1 ] && proto_block_restart "$interface"
		;;
	esac
	proto_kill_command "$interface"
}
