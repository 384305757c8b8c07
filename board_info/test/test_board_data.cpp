/*
 * Checks how the LAN and WAN addresses follow from a base address, and how the factory block is
 * decoded and written out. A table drives the address test. The block tests build a block in
 * memory, pass it through decode_block and compare the fields, the JSON text or the console text,
 * so they need no device.
 */
#include "board_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using board::Mac;

namespace {

struct mac_case {
	Mac base;
	const char *internal, *lan, *wan;
};

const mac_case mac_cases[] = {
	{{0x48, 0x8f, 0x5a, 0x10, 0x20, 0x19}, "488F5A102019", "488F5A10201A", "488F5A10201B"},
	{{0x48, 0x8f, 0x5a, 0x10, 0x20, 0x2f}, "488F5A10202F", "488F5A102030", "488F5A102031"},
	// Last byte FF: the LAN address wraps without a carry, the WAN follows it.
	{{0x48, 0x8f, 0x5a, 0x10, 0x20, 0xff}, "488F5A1020FF", "488F5A102000", "488F5A102001"},
	// Last byte FE: the WAN address carries into the fifth byte ...
	{{0x48, 0x8f, 0x5a, 0x10, 0x20, 0xfe}, "488F5A1020FE", "488F5A1020FF", "488F5A102100"},
	// ... and on into the fourth ...
	{{0x48, 0x8f, 0x5a, 0x10, 0xff, 0xfe}, "488F5A10FFFE", "488F5A10FFFF", "488F5A110000"},
	// ... but never out of the lower three bytes.
	{{0x48, 0x8f, 0x5a, 0xff, 0xff, 0xfe}, "488F5AFFFFFE", "488F5AFFFFFF", "488F5A000000"},
	{{0x00, 0x0a, 0xbc, 0xde, 0xf0, 0x01}, "000ABCDEF001", "000ABCDEF002", "000ABCDEF003"},
};

class MacDerivation : public testing::TestWithParam<mac_case> {};

TEST_P(MacDerivation, GivesLanAndWanAddresses)
{
	const mac_case &c = GetParam();
	Mac lan = board::lan_address(c.base);
	EXPECT_EQ(board::hex_upper(c.base), c.internal);
	EXPECT_EQ(board::hex_upper(lan), c.lan);
	// wan_address takes the LAN address, not the base, so the two derivations have to run in this
	// order.
	EXPECT_EQ(board::hex_upper(board::wan_address(lan)), c.wan);
}

INSTANTIATE_TEST_SUITE_P(Table, MacDerivation, testing::ValuesIn(mac_cases));

// The zero fill supplies the NUL behind a text shorter than its field. Lengths are not checked, so
// each text must fit in the block; the version is copied last and would overwrite the end of a
// serial number that runs past its field.
std::vector<uint8_t> block_with(const Mac &mac, const std::string &serial, const std::string &version)
{
	std::vector<uint8_t> block(board::BLOCK_SIZE, 0);
	std::memcpy(&block[board::MAC_OFFSET], mac.data(), mac.size());
	std::memcpy(&block[board::SERIAL_OFFSET], serial.data(), serial.size());
	std::memcpy(&block[board::VERSION_OFFSET], version.data(), version.size());
	return block;
}

TEST(FactoryBlock, DecodesFieldsAndWritesBothForms)
{
	std::vector<uint8_t> block = block_with({0x48, 0x8f, 0x5a, 0x10, 0x20, 0x19}, "HF0823AB1C7", "r3");
	board::qelm_board_info info = board::decode_block(block.data());
	// The whole text is compared, so member order and spacing are part of the expected format.
	EXPECT_EQ(board::board_info_json(info),
	          "{ \"mac_internal\": \"488F5A102019\", \"serial_number\": \"HF0823AB1C7\", "
	          "\"mac_wan\": \"488F5A10201B\", \"board_version\": \"r3\", \"mac_lan\": \"488F5A10201A\" }");
	// The console form has the three addresses first and no newline at the end.
	EXPECT_EQ(board::console_text(info), "488F5A102019\n488F5A10201A\n488F5A10201B\nHF0823AB1C7\nr3");
}

TEST(FactoryBlock, EscapesInTheFileOnly)
{
	std::vector<uint8_t> block = block_with({0, 0, 0, 0, 0, 0}, "A/B\"C\\D", "v\t1");
	board::qelm_board_info info = board::decode_block(block.data());
	// Decoding leaves the characters as stored; the escapes appear only in the JSON, where the
	// slash is escaped too.
	EXPECT_EQ(info.serial_number, "A/B\"C\\D");
	std::string json = board::board_info_json(info);
	EXPECT_NE(json.find("\"serial_number\": \"A\\/B\\\"C\\\\D\""), std::string::npos) << json;
	EXPECT_NE(json.find("\"board_version\": \"v\\t1\""), std::string::npos) << json;
	// The tab became the two characters \t, and the JSON stays on one line.
	EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST(FactoryBlock, TextFieldsEndAtNulOrBlockEnd)
{
	// A serial number that fills its field runs on into the board version.
	std::string serial(board::VERSION_OFFSET - board::SERIAL_OFFSET, 'S');
	// The serial number fills the gap up to VERSION_OFFSET exactly, so no NUL stands before "r2".
	std::vector<uint8_t> block = block_with({0, 0, 0, 0, 0, 0}, serial, "r2");
	EXPECT_EQ(board::decode_block(block.data()).serial_number, serial + "r2");

	// Without any NUL the texts stop at the end of the block.
	std::vector<uint8_t> full(board::BLOCK_SIZE, 'x');
	board::qelm_board_info info = board::decode_block(full.data());
	// Each text is as long as the distance from its offset to the block end, so the version is
	// also the tail of the serial number.
	EXPECT_EQ(info.serial_number, std::string(board::BLOCK_SIZE - board::SERIAL_OFFSET, 'x'));
	EXPECT_EQ(info.board_version, std::string(board::BLOCK_SIZE - board::VERSION_OFFSET, 'x'));

	// An offset equal to the block size leaves no byte to read and gives an empty text.
	EXPECT_EQ(board::block_text(full.data(), full.size(), board::BLOCK_SIZE), "");
}

TEST(FactoryBlock, BytesAreTakenAsStored)
{
	std::vector<uint8_t> block = block_with({0, 0, 0, 0, 0, 0}, "\xe4\xb8\xad\x01", "");
	board::qelm_board_info info = board::decode_block(block.data());
	EXPECT_EQ(info.serial_number, "\xe4\xb8\xad\x01");
	EXPECT_EQ(info.board_version, "");
	EXPECT_NE(board::board_info_json(info).find("\"serial_number\": \"\xe4\xb8\xad\\u0001\""), std::string::npos);
}

} // namespace
