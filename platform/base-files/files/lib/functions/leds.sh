# LED class helpers: LEDs by their name under /sys/class/leds, and the
# status LED that the device tree's aliases name for each boot stage.

LEDS_DIR=/sys/class/leds

# led_set_attr LED ATTRIBUTE VALUE
led_set_attr() {
	[ -f "$LEDS_DIR/$1/$2" ] || return 1
	echo "$3" >"$LEDS_DIR/$1/$2"
}

led_max_brightness() {
	local max
	[ -r "$LEDS_DIR/$1/max_brightness" ] && read -r max <"$LEDS_DIR/$1/max_brightness"
	case "$max" in
	'' | *[!0-9]*) max=255 ;;
	esac
	echo "$max"
}

led_on() {
	led_set_attr "$1" trigger none
	led_set_attr "$1" brightness "$(led_max_brightness "$1")"
}

led_off() {
	led_set_attr "$1" trigger none
	led_set_attr "$1" brightness 0
}

# led_timer LED ON_MS OFF_MS
led_timer() {
	led_set_attr "$1" trigger timer
	led_set_attr "$1" delay_on "$2"
	led_set_attr "$1" delay_off "$3"
}

# get_dt_led STAGE: the label of the LED that the device tree alias
# led-STAGE names (boot, failsafe, running, upgrade); nothing without one.
get_dt_led() {
	local path label base=/proc/device-tree
	[ -r "$base/aliases/led-$1" ] || return 1
	path=$(tr -d '\000' <"$base/aliases/led-$1")
	case "$path" in
	/* ) ;;
	*) return 1 ;;
	esac
	case "/$path/" in
	*/../* | */./*) return 1 ;;
	esac
	if [ -r "$base$path/label" ]; then
		label=$(tr -d '\000' <"$base$path/label")
	else
		label=${path##*/}
	fi
	[ -n "$label" ] || return 1
	echo "$label"
}

# status_led_set STAGE: the status LED blinks in early boot, failsafe and
# upgrade, and is lit steadily once the start sequence is done (running).
status_led_set() {
	local led
	led=$(get_dt_led "$1") || return 0
	case "$1" in
	boot) led_timer "$led" 200 200 ;;
	failsafe) led_timer "$led" 50 50 ;;
	upgrade) led_timer "$led" 100 100 ;;
	running) led_on "$led" ;;
	esac
}
