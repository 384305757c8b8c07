// The factory-block decoder of board_info. Any block decodes; the board
// information file it writes must read back as JSON holding exactly the
// decoded values, in their order, and the values must be the block's bytes.
#include "board_data.h"
#include "fuzz_json.h"
#include "fuzz_util.h"

#include <json-c/json.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t *p)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string out;
	for (int i = 0; i < 6; i++) {
		out += digits[p[i] >> 4];
		out += digits[p[i] & 15];
	}
	return out;
}

// The text at offset: its bytes up to the first NUL or the block's end.
std::string text_at(const uint8_t *block, size_t offset)
{
	size_t end = offset;
	while (end < board::BLOCK_SIZE && block[end])
		end++;
	return std::string(reinterpret_cast<const char *>(block) + offset, end - offset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The input is the start of the block; the rest stays erased (0xFF).
	std::vector<uint8_t> block(board::BLOCK_SIZE, 0xff);
	memcpy(block.data(), data, std::min(size, block.size()));

	board::qelm_board_info info = board::decode_block(block.data());
	if (info.mac_internal != hex(&block[board::MAC_OFFSET]))
		fuzz::broken("mac_internal %s", info.mac_internal.c_str());
	if (info.serial_number != text_at(block.data(), board::SERIAL_OFFSET))
		fuzz::broken("serial_number is not the block's text");
	if (info.board_version != text_at(block.data(), board::VERSION_OFFSET))
		fuzz::broken("board_version is not the block's text");

	std::string text = board::board_info_json(info);
	json_object *obj = fuzz::parse_whole_json(text);
	if (!obj || !json_object_is_type(obj, json_type_object))
		fuzz::broken("board information file is no JSON object: %s", text.c_str());
	const std::pair<const char *, const std::string *> want[] = {
		{"mac_internal", &info.mac_internal}, {"serial_number", &info.serial_number},
		{"mac_wan", &info.mac_wan},           {"board_version", &info.board_version},
		{"mac_lan", &info.mac_lan},
	};
	size_t i = 0;
	json_object_object_foreach(obj, key, val) {
		if (i >= 5 || strcmp(key, want[i].first) != 0)
			fuzz::broken("member %zu is %s", i, key);
		if (!json_object_is_type(val, json_type_string))
			fuzz::broken("%s is no string", key);
		std::string got(json_object_get_string(val), size_t(json_object_get_string_len(val)));
		if (got != *want[i].second)
			fuzz::broken("%s reads back otherwise: %s", key, text.c_str());
		i++;
	}
	if (i != 5)
		fuzz::broken("%zu members", i);
	json_object_put(obj);
	return 0;
}
