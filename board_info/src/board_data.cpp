/*
 * Turns the raw bytes of the factory block into five texts and renders them as a JSON object or as
 * console lines. decode_block reads the base address, derives the LAN address from it and then the
 * WAN address from the LAN one, so that order is fixed. No state is kept between calls.
 */
#include "board_data.h"

#include <json-c/json.h>

#include <cstring>

namespace board {

Mac lan_address(const Mac &base)
{
	Mac lan = base;
	// The sum is cut to one byte: a last byte of ff becomes 00 and base[4] stays as it was.
	lan[5] = static_cast<uint8_t>(base[5] + 1);
	return lan;
}

Mac wan_address(const Mac &lan)
{
	uint32_t low = (uint32_t(lan[3]) << 16) | (uint32_t(lan[4]) << 8) | uint32_t(lan[5]);
	// Unlike the LAN step, a carry moves up here: 00 01 ff becomes 00 02 00. The mask stops it at
	// the fourth byte, so ff ff ff becomes 00 00 00.
	low = (low + 1) & 0xffffffu;
	Mac wan = lan;
	wan[3] = static_cast<uint8_t>(low >> 16);
	wan[4] = static_cast<uint8_t>(low >> 8);
	wan[5] = static_cast<uint8_t>(low);
	return wan;
}

std::string hex_upper(const Mac &mac)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string text;
	text.reserve(12);
	for (uint8_t b : mac) {
		text.push_back(digits[b >> 4]);
		text.push_back(digits[b & 0x0f]);
	}
	return text;
}

std::string block_text(const uint8_t *block, size_t size, size_t offset)
{
	// Must come before the subtraction below, which is unsigned and would wrap for an offset past
	// the end.
	if (offset >= size)
		return std::string();
	const uint8_t *start = block + offset;
	const void *nul = std::memchr(start, 0, size - offset);
	size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - start) : size - offset;
	return std::string(reinterpret_cast<const char *>(start), len);
}

qelm_board_info decode_block(const uint8_t *block)
{
	Mac base;
	std::memcpy(base.data(), block + MAC_OFFSET, base.size());
	Mac lan = lan_address(base);
	Mac wan = wan_address(lan);

	qelm_board_info info;
	info.mac_internal = hex_upper(base);
	info.mac_lan = hex_upper(lan);
	info.mac_wan = hex_upper(wan);
	info.serial_number = block_text(block, BLOCK_SIZE, SERIAL_OFFSET);
	info.board_version = block_text(block, BLOCK_SIZE, VERSION_OFFSET);
	return info;
}

static void add_string(json_object *obj, const char *key, const std::string &value)
{
	json_object_object_add(obj, key, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

std::string board_info_json(const qelm_board_info &info)
{
	json_object *obj = json_object_new_object();
	add_string(obj, "mac_internal", info.mac_internal);
	add_string(obj, "serial_number", info.serial_number);
	add_string(obj, "mac_wan", info.mac_wan);
	add_string(obj, "board_version", info.board_version);
	add_string(obj, "mac_lan", info.mac_lan);
	// The returned text belongs to obj, so it is copied into the string before json_object_put
	// releases both.
	std::string text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_SPACED);
	json_object_put(obj);
	return text;
}

std::string console_text(const qelm_board_info &info)
{
	return info.mac_internal + "\n" + info.mac_lan + "\n" + info.mac_wan + "\n" + info.serial_number + "\n" +
	       info.board_version;
}

} // namespace board
