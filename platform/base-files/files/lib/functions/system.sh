# Helpers for MAC addresses, written as six colon-separated pairs of hex
# digits ("48:8f:5a:10:20:1a"; upper case is read too).

# macaddr_valid MAC: true when MAC has that form.
macaddr_valid() {
	case "$1" in
	[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f])
		return 0
		;;
	esac
	return 1
}

# macaddr_add MAC N: MAC with N added to the value of its lower three bytes,
# modulo 2^24; the upper three bytes (the vendor part) stay as they are.
macaddr_add() {
	local mac="$1" inc="${2:-1}" oui nic
	macaddr_valid "$mac" || {
		echo "macaddr_add: not a MAC address: '$mac'" >&2
		return 1
	}
	case "$inc" in
	[0-9]* | -[0-9]*) case "${inc#-}" in *[!0-9]*) inc=x ;; esac ;;
	*) inc=x ;;
	esac
	if [ "$inc" = x ]; then
		echo "macaddr_add: not a number: '$2'" >&2
		return 1
	fi
	oui=${mac%:*:*:*}
	nic=${mac#*:*:*:}
	nic=$(( (0x$(echo "$nic" | tr -d :) + inc) & 0xffffff ))
	printf '%s:%02x:%02x:%02x\n' "$oui" $((nic >> 16)) $(((nic >> 8) & 0xff)) $((nic & 0xff))
}
