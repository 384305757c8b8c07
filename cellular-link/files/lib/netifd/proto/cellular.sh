#!/bin/sh
# Protocol `cellular`: the data link of a cellular modem as a PPP session on
# the modem's PPP tty. The set-up prepares the modem with comgt scripts
# (manufacturer, SIM PIN, radio mode, carrier) and hands pppd to the network
# daemon; pppd's connect command dials with chat and
# /etc/chatscripts/cellular.chat. The link is `cellular-<interface>` unless
# `pppname` names it.
#
# Loaded by the wwan dispatcher (INCLUDE_ONLY set), it only defines its
# functions; the dispatcher's data tty ($dat_device) then replaces `device`.

if [ -z "$INCLUDE_ONLY" ]; then
	. /lib/functions.sh
	. /lib/netifd/netifd-proto.sh
	INCLUDE_ONLY=1
	. /lib/netifd/proto/ppp.sh
	unset INCLUDE_ONLY
	init_proto "$@"
fi

proto_cellular_init_config() {
	no_device=1
	available=1
	ppp_generic_init_config
	proto_config_add_string device
	proto_config_add_string apn
	proto_config_add_string service
	proto_config_add_string pincode
	proto_config_add_string delay
	proto_config_add_string dialnumber
	proto_config_add_string pdptype
	proto_config_add_string roaming
}

# cellular_quote TEXT: TEXT as one word of the shell, taken literally.
cellular_quote() {
	local rest="$1" out=
	while :; do
		case "$rest" in
		*\'*)
			out="$out${rest%%\'*}'\\''"
			rest="${rest#*\'}"
			;;
		*)
			break
			;;
		esac
	done
	printf "'%s%s'" "$out" "$rest"
}

# cellular_check_options: the values that reach the modem inside AT commands
# (and the wait) must be of their form; prints why one is not.
cellular_check_options() {
	case "$apn" in
	*'"'*|*[[:cntrl:]]*)
		echo "cellular: option apn holds a double quote or a control character"
		return 1
		;;
	esac
	case "$roaming" in
	''|1|2|255) ;;
	*)
		echo "cellular: option roaming is not 1, 2 or 255"
		return 1
		;;
	esac
	case "$pdptype" in
	''|IP|IPV6|IPV4V6) ;;
	*)
		echo "cellular: option pdptype is not IP, IPV6 or IPV4V6"
		return 1
		;;
	esac
	case "$dialnumber" in
	*[!0-9*#+,pPwW]*)
		echo "cellular: option dialnumber holds characters other than digits and *#+,pPwW"
		return 1
		;;
	esac
	case "$pincode" in
	'') ;;
	*[!0-9]*|?|??|???|?????????*)
		echo "cellular: option pincode is not 4 to 8 digits"
		return 1
		;;
	esac
	case "$delay" in
	*[!0-9]*)
		echo "cellular: option delay is not a number of seconds"
		return 1
		;;
	esac
	return 0
}

proto_cellular_setup() {
	local interface="$1"
	local device apn service pincode delay dialnumber pdptype roaming disconnect
	local chat cardinfo mode code sierra connect

	json_get_vars device apn service pincode delay dialnumber pdptype roaming disconnect

	if ! cellular_check_options; then
		proto_notify_error "$interface" INVALID_OPTION
		proto_block_restart "$interface"
		return 1
	fi

	[ -n "$dat_device" ] && device="$dat_device"
	[ -n "$device" ] && device=$(readlink -f "$device")
	if [ -z "$device" ] || [ ! -e "$device" ]; then
		echo "cellular: the modem's tty is missing"
		proto_set_available "$interface" 0
		return 1
	fi

	[ -n "$delay" ] && sleep "$delay"

	case "$service" in
	cdma|evdo)
		chat=/etc/chatscripts/evdo.chat
		;;
	*)
		chat=/etc/chatscripts/cellular.chat
		cardinfo=$(gcom -d "$device" -s /etc/gcom/getcardinfo.gcom)
		mode=
		sierra=
		case "$cardinfo" in
		*Novatel*)
			case "$service" in
			umts_only) code=2 ;;
			gprs_only) code=1 ;;
			*) code=0 ;;
			esac
			mode="AT\$NWRAT=${code},2"
			;;
		*Option*)
			case "$service" in
			umts_only) code=1 ;;
			gprs_only) code=0 ;;
			*) code=3 ;;
			esac
			mode="AT_OPSYS=${code}"
			;;
		*"Sierra Wireless"*)
			sierra=1
			;;
		*)
			if printf '%s' "$cardinfo" | grep -qi huawei; then
				case "$service" in
				umts_only) code="14,2" ;;
				gprs_only) code="13,1" ;;
				*) code="2,2" ;;
				esac
				mode="AT^SYSCFG=${code},3FFFFFFF,2,4"
			fi
			;;
		esac

		if [ -n "$pincode" ]; then
			if ! PINCODE="$pincode" gcom -d "$device" -s /etc/gcom/setpin.gcom; then
				echo "cellular: the SIM did not take the PIN"
				proto_notify_error "$interface" PIN_FAILED
				proto_block_restart "$interface"
				return 1
			fi
		fi

		[ -n "$mode" ] && MODE="$mode" gcom -d "$device" -s /etc/gcom/setmode.gcom

		if [ -n "$sierra" ]; then
			if ! gcom -d "$device" -s /etc/gcom/getcarrier.gcom; then
				echo "cellular: no carrier"
				return 1
			fi
		fi

		[ -n "$dialnumber" ] || dialnumber="*99***1#"
		;;
	esac

	connect=
	[ -n "$apn" ] && connect="${connect}USE_APN=$(cellular_quote "$apn") "
	[ -n "$pdptype" ] && connect="${connect}USE_PDPTYPE=$(cellular_quote "$pdptype") "
	[ -n "$roaming" ] && connect="${connect}USE_ROAMING=$(cellular_quote "$roaming") "
	connect="${connect}DIALNUMBER=$(cellular_quote "$dialnumber") /usr/sbin/chat -t5 -v -E -f $chat"

	ppp_generic_setup "$interface" \
		noaccomp nopcomp novj nobsdcomp noauth \
		set EXTENDPREFIX=1 \
		lock crtscts 921600 "$device"
	return 0
}

proto_cellular_teardown() {
	proto_kill_command "$1"
}

[ -n "$INCLUDE_ONLY" ] || add_protocol cellular
