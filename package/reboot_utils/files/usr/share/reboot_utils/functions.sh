# Shared pieces of the connectivity watchdog and the scheduled reboot: the
# cron table they share and the modem resolution.
#
# /etc/crontabs/root holds the lines of both services and of anyone else.
# Each service owns the lines that contain its mark and touches no other.
# The table is always replaced whole (a temporary file in the same directory,
# then a rename), so cron never reads a half-written table.

CRONTABS=/etc/crontabs
CRONTAB=$CRONTABS/root

_crontab_tmp() {
	mkdir -p "$CRONTABS" || return 1
	# A leading dot: cron reads no such file as a user's table.
	mktemp "$CRONTABS/.root.XXXXXX"
}

# crontab_delete MARK: removes every line that contains the text MARK.
crontab_delete() {
	local mark="$1" tmp rc
	[ -f "$CRONTAB" ] || return 0
	grep -qF -e "$mark" "$CRONTAB" || return 0
	tmp=$(_crontab_tmp) || return 1
	grep -vF -e "$mark" "$CRONTAB" >"$tmp"
	rc=$?
	# grep: 1 only means that no line is left
	if [ "$rc" -le 1 ] && mv -f "$tmp" "$CRONTAB"; then
		return 0
	fi
	rm -f "$tmp"
	echo "cannot rewrite $CRONTAB" >&2
	return 1
}

# crontab_append LINES: adds LINES (each ended by a new line) at the end of
# the table, which is created when it is missing.
crontab_append() {
	local lines="$1" tmp
	[ -n "$lines" ] || return 0
	tmp=$(_crontab_tmp) || return 1
	if (
		if [ -f "$CRONTAB" ]; then
			cat "$CRONTAB" || exit 1
			# a last line without its line end would run into ours
			[ -s "$CRONTAB" ] && [ -n "$(tail -c 1 "$CRONTAB")" ] && echo
		fi
		printf '%s' "$lines"
	) >"$tmp" && mv -f "$tmp" "$CRONTAB"; then
		return 0
	fi
	rm -f "$tmp"
	echo "cannot write $CRONTAB" >&2
	return 1
}

# _modem_scalar VAR KEY: the value of KEY in the current JSON object when it
# is a string or a number, else "".
_modem_scalar() {
	local _ms_type
	eval "$1="
	json_get_type _ms_type "$2" || return 0
	case "$_ms_type" in
	string | int | double | boolean) json_get_var "$1" "$2" ;;
	esac
}

# A flag of a board description entry is set when it is present and not false.
_modem_flag() {
	case "$1" in
	'' | 0 | false) return 1 ;;
	esac
	return 0
}

# get_modem: prints the id of the modem to restart, or nothing when none is
# known. /etc/board.json first: the first entry of its container `modems`
# marked primary, else the last one marked builtin; then the first modem that
# the modem service `gsmd` lists. Uses jshn: call it in a subshell,
# "$(get_modem)", where it leaves the caller's JSON document alone.
get_modem() {
	local keys key id builtin primary found= builtin_id= reply

	if [ -f /etc/board.json ] && json_load_file /etc/board.json 2>/dev/null &&
		json_select modems 2>/dev/null; then
		json_get_keys keys
		for key in $keys; do
			json_select "$key" 2>/dev/null || continue
			_modem_scalar id id
			_modem_scalar builtin builtin
			_modem_scalar primary primary
			json_select ..
			[ -n "$id" ] || continue
			_modem_flag "$builtin" && builtin_id="$id"
			if _modem_flag "$primary"; then
				found="$id"
				break
			fi
		done
	fi
	[ -n "$found" ] || found="$builtin_id"

	if [ -z "$found" ]; then
		reply=$(ubus call gsmd get_modems 2>/dev/null)
		if [ -n "$reply" ] && json_load "$reply" 2>/dev/null &&
			json_select modems 2>/dev/null; then
			json_get_keys keys
			set -- $keys
			if [ $# -gt 0 ] && json_select "$1" 2>/dev/null; then
				_modem_scalar found id
			fi
		fi
	fi
	json_cleanup
	[ -n "$found" ] && printf '%s\n' "$found"
	return 0
}
