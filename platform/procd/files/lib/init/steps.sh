# Steps of the platform's boot and shutdown, sourced by the init (/sbin/init,
# process 1 on the router) and by the sandbox's boot sequence
# (/usr/lib/sandbox/boot), which runs the same steps without the mounts.
#
#   boot_dirs                 the run-time directories under /tmp (/var)
#   boot_board_name [DEFAULT] the board name into /tmp/sysinfo/board_name (and
#                             the device tree's model into /tmp/sysinfo/model)
#   boot_status_led           the status LED blinking, as in early boot
#   boot_start_daemons        the bus daemon, then the service manager
#   boot_run_links PATTERN ACTION
#                             every link /etc/rc.d/PATTERN with ACTION, in name
#                             order, each to its end
#   boot_start                the start links with "boot", then the first
#                             reload_config
#   boot_shutdown             the kill links with "shutdown", then the service
#                             manager (which ends the instances left) and the
#                             bus daemon
#
# What each link prints goes, once it has ended, to the boot log /tmp/boot.log
# and, line by line, to the system log under the script's name. The bus daemon
# and the service manager write their own messages to the boot log too. Each
# step notes itself in the boot log as "boot: ..." (and on standard error as
# well while BOOT_CONSOLE is set).

BOOT_LOG=/tmp/boot.log
BOOT_BOARD_FILE=/etc/sandbox/board_name
BOOT_CONSOLE=

_boot_ubusd_pid=
_boot_procd_pid=

boot_note() {
	echo "boot: $*" >>"$BOOT_LOG"
	[ -z "$BOOT_CONSOLE" ] || echo "boot: $*" >&2
}

boot_fail() {
	[ -n "$BOOT_CONSOLE" ] || echo "boot: $*" >&2
	boot_note "$*"
}

boot_dirs() {
	mkdir -p /tmp/run /tmp/lock /tmp/log /tmp/state
	: >>"$BOOT_LOG"
}

# The board name is the first compatible string of the device tree. A board
# name file (/etc/sandbox/board_name, a fixture layer's) takes its place, and
# DEFAULT stands in when there is neither.
boot_board_name() {
	local board= dt
	if [ -r "$BOOT_BOARD_FILE" ]; then
		IFS= read -r board <"$BOOT_BOARD_FILE"
	fi
	if [ -z "$board" ]; then
		for dt in /proc/device-tree/compatible /sys/firmware/devicetree/base/compatible; do
			[ -r "$dt" ] || continue
			board=$(tr '\000' '\n' <"$dt" | head -n 1)
			[ -n "$board" ] && break
		done
	fi
	[ -n "$board" ] || board="${1:-}"
	if [ -z "$board" ]; then
		boot_fail "no board name"
		return 1
	fi
	mkdir -p /tmp/sysinfo
	printf '%s\n' "$board" >/tmp/sysinfo/board_name
	for dt in /proc/device-tree/model /sys/firmware/devicetree/base/model; do
		[ -r "$dt" ] || continue
		tr -d '\000' <"$dt" >/tmp/sysinfo/model && echo >>/tmp/sysinfo/model
		break
	done
	boot_note "board name $board"
}

# The status LED (the device tree's alias led-boot) blinks until the end of
# boot (S95 done).
boot_status_led() {
	. /lib/functions/leds.sh
	status_led_set boot
}

# _boot_wait_until TRIES COMMAND...: runs COMMAND every 0.1 s until it succeeds.
_boot_wait_until() {
	local tries="$1"
	shift
	while ! "$@" >/dev/null 2>&1; do
		tries=$((tries - 1))
		[ "$tries" -gt 0 ] || return 1
		sleep 0.1
	done
}

boot_start_daemons() {
	# In sessions of their own: a Ctrl-C on a terminal is not for them.
	setsid /sbin/ubusd </dev/null >>"$BOOT_LOG" 2>&1 &
	_boot_ubusd_pid=$!
	if ! _boot_wait_until 100 ubus list; then
		boot_fail "the bus daemon did not start"
		return 1
	fi
	setsid /sbin/procd </dev/null >>"$BOOT_LOG" 2>&1 &
	_boot_procd_pid=$!
	if ! _boot_wait_until 100 ubus -t 1 wait_for service; then
		boot_fail "the service manager did not start"
		return 1
	fi
	boot_note "bus and service manager running"
}

boot_run_links() {
	local link name out rc
	for link in /etc/rc.d/$1; do
		[ -x "$link" ] || continue
		name=$(readlink "$link")
		name="${name:-$link}"
		name="${name##*/}"
		boot_note "${link##*/} $2"
		out=$(mktemp /tmp/.boot.XXXXXX) || out=/dev/null
		"$link" "$2" </dev/null >"$out" 2>&1
		rc=$?
		if [ "$out" != /dev/null ]; then
			cat "$out" >>"$BOOT_LOG"
			# The next note starts a line of its own.
			[ -n "$(tail -c 1 "$out")" ] && echo >>"$BOOT_LOG"
			[ -s "$out" ] && logger -t "$name" <"$out" 2>/dev/null
			rm -f "$out"
		fi
		[ "$rc" -eq 0 ] || boot_note "${link##*/} $2 ended with status $rc"
	done
}

boot_start() {
	boot_run_links 'S*' boot
	# The configuration as boot left it is what the next reload_config
	# compares with.
	reload_config >>"$BOOT_LOG" 2>&1 || boot_note "reload_config ended with status $?"
	boot_note "boot done"
}

boot_stop_daemons() {
	if [ -n "$_boot_procd_pid" ]; then
		kill -TERM "$_boot_procd_pid" 2>/dev/null
		wait "$_boot_procd_pid" 2>/dev/null
	fi
	if [ -n "$_boot_ubusd_pid" ]; then
		kill -TERM "$_boot_ubusd_pid" 2>/dev/null
		wait "$_boot_ubusd_pid" 2>/dev/null
	fi
	_boot_procd_pid=
	_boot_ubusd_pid=
}

boot_shutdown() {
	boot_note "shutdown"
	boot_run_links 'K*' shutdown
	boot_stop_daemons
	boot_note "halted"
}
