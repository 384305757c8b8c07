# Upgrade helpers that /sbin/sysupgrade and the target's platform.sh use.
#
# Image metadata. An upgrade image carries its metadata at its end:
#   PAYLOAD  METADATA  LENGTH  MAGIC
# METADATA is one JSON object ({"metadata_version": "1.0",
# "supported_devices": [BOARD, ...], "version": {...}}), LENGTH its size in
# bytes as 8 lower-case hex digits, MAGIC the 8 characters "QELMMETA". Only
# PAYLOAD is written to the flash.

IMAGE_META_MAGIC=QELMMETA

# rootfs_type: the type of the root file system, empty when the root is the
# initial RAM file system (the kernel's "rootfs", which /init marks by
# exporting INITRAMFS=1 to every process).
rootfs_type() {
	local dev mnt type rest
	[ "${INITRAMFS:-}" = 1 ] && return 0
	while read -r dev mnt type rest; do
		[ "$mnt" = / ] || continue
		[ "$type" = rootfs ] || echo "$type"
		return 0
	done </proc/mounts
}

# partition_size NAME: the size in bytes of flash partition NAME (or mtdN),
# from /proc/mtd.
partition_size() {
	local dev size erase name
	[ -r /proc/mtd ] || return 1
	while read -r dev size erase name; do
		case "$dev" in mtd[0-9]*:) ;; *) continue ;; esac
		if [ "$name" = "\"$1\"" ] || [ "${dev%:}" = "$1" ]; then
			case "$size" in *[!0-9a-fA-F]* | '') return 1 ;; esac
			echo $((0x$size))
			return 0
		fi
	done </proc/mtd
	return 1
}

# image_size FILE
image_size() {
	wc -c <"$1" | tr -d ' '
}

# image_meta_length IMAGE: the metadata's length; fails without metadata.
image_meta_length() {
	local size tail len
	size=$(image_size "$1") || return 1
	[ "$size" -ge 16 ] || return 1
	tail=$(tail -c 16 "$1") || return 1
	[ "${tail#????????}" = "$IMAGE_META_MAGIC" ] || return 1
	len=${tail%"$IMAGE_META_MAGIC"}
	case "$len" in
	*[!0-9a-f]* | '') return 1 ;;
	esac
	len=$((0x$len))
	[ "$len" -gt 0 ] && [ "$len" -le $((size - 16)) ] || return 1
	echo "$len"
}

# image_metadata IMAGE: the metadata's JSON text.
image_metadata() {
	local len
	len=$(image_meta_length "$1") || return 1
	tail -c $((len + 16)) "$1" | head -c "$len"
}

# image_payload_size IMAGE: the size of what is written to the flash.
image_payload_size() {
	local size len
	size=$(image_size "$1") || return 1
	if len=$(image_meta_length "$1"); then
		echo $((size - len - 16))
	else
		echo "$size"
	fi
}

# check_image_metadata IMAGE BOARD: the image's metadata lists BOARD among
# its supported devices.
check_image_metadata() {
	local meta devices dev
	if ! meta=$(image_metadata "$1"); then
		echo "Image metadata not found" >&2
		return 1
	fi
	. /usr/share/libubox/jshn.sh
	if ! json_load "$meta" 2>/dev/null; then
		echo "Invalid image metadata" >&2
		return 1
	fi
	json_get_values devices supported_devices
	for dev in $devices; do
		[ "$dev" = "$2" ] && return 0
	done
	echo "Device $2 not supported by this image" >&2
	echo "Supported devices: ${devices:-none}" >&2
	return 1
}

# get_image IMAGE: the image's payload on standard output.
get_image() {
	head -c "$(image_payload_size "$1")" "$1"
}

# default_do_upgrade IMAGE: the payload written to the partition PART_NAME.
default_do_upgrade() {
	get_image "$1" | mtd write - "${PART_NAME:-firmware}"
}
