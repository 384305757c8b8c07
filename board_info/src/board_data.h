// The board's identity as RouterBoot keeps it in the factory block
// ("hard_config", /dev/mtd2): base MAC address, serial number and board
// version at fixed offsets, and the LAN and WAN addresses derived from the
// base address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace board {

constexpr size_t BLOCK_SIZE = 4096;
constexpr size_t MAC_OFFSET = 16;
constexpr size_t SERIAL_OFFSET = 92;
constexpr size_t VERSION_OFFSET = 148;

using Mac = std::array<uint8_t, 6>;

// The base address with its last byte plus 1 (no carry into the fifth byte).
Mac lan_address(const Mac &base);
// The LAN address plus 1 over its lower three bytes (modulo 2^24); the upper
// three bytes are kept.
Mac wan_address(const Mac &lan);
// 12 upper-case hexadecimal digits, first byte first.
std::string hex_upper(const Mac &mac);

// The text at `offset` of the block: its bytes up to the first NUL, at most to
// the end of the block.
std::string block_text(const uint8_t *block, size_t size, size_t offset);

struct qelm_board_info {
	std::string mac_internal;
	std::string mac_lan;
	std::string mac_wan;
	std::string serial_number;
	std::string board_version;
};

// Decodes a whole factory block of BLOCK_SIZE bytes.
qelm_board_info decode_block(const uint8_t *block);

// The board information file's text: json-c's spaced one-line form, members
// in the order mac_internal, serial_number, mac_wan, board_version, mac_lan.
std::string board_info_json(const qelm_board_info &info);

// The five values for the console: mac_internal, mac_lan, mac_wan,
// serial_number, board_version, a newline between them and none at the end.
std::string console_text(const qelm_board_info &info);

} // namespace board
