# Upgrade hooks of the target, sourced by /sbin/sysupgrade.

PART_NAME=firmware
REQUIRE_IMAGE_METADATA=1

platform_check_image() {
	return 0
}

platform_pre_upgrade() {
	local board=$(board_name)

	case "$board" in
	mikrotik,rb750gr3|\
	mikrotik,rbm11g|\
	mikrotik,rbm33g|\
	talvec,vt-26|\
	talvec,vt-47)
		[ -z "$(rootfs_type)" ] && mtd erase firmware
		;;
	esac
}

platform_do_upgrade() {
	local board=$(board_name)

	case "$board" in
	*)
		default_do_upgrade "$1"
		;;
	esac
}
