// board_info: reads the board's identity from the factory block, prints the
// five values and writes them to /var/qelm_board_info.json.
#include "board_data.h"
#include "write_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

static const char *const FACTORY_DEVICE = "/dev/mtd2";
static const char *const BOARD_INFO_FILE = "/var/qelm_board_info.json";

// Reads the whole factory block; false (after a message) when it cannot be
// opened or read in full.
static bool read_block(uint8_t *block)
{
	int fd = open(FACTORY_DEVICE, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		std::fprintf(stderr, "board_info: cannot open %s: %s\n", FACTORY_DEVICE, std::strerror(errno));
		return false;
	}
	size_t got = 0;
	while (got < board::BLOCK_SIZE) {
		ssize_t n = read(fd, block + got, board::BLOCK_SIZE - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			std::fprintf(stderr, "board_info: cannot read %s: %s\n", FACTORY_DEVICE, std::strerror(errno));
			close(fd);
			return false;
		}
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	close(fd);
	if (got < board::BLOCK_SIZE) {
		std::fprintf(stderr, "board_info: %s holds %zu bytes, not the %zu of a factory block\n", FACTORY_DEVICE,
		             got, board::BLOCK_SIZE);
		return false;
	}
	return true;
}

int main()
{
	std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[board::BLOCK_SIZE]);
	if (!block) {
		std::fprintf(stderr, "board_info: out of memory\n");
		return 1;
	}
	if (!read_block(block.get()))
		return 1;

	board::qelm_board_info info = board::decode_block(block.get());
	std::string console = board::console_text(info);
	std::fwrite(console.data(), 1, console.size(), stdout);
	std::fflush(stdout);

	std::string error;
	if (!write_text(BOARD_INFO_FILE, board::board_info_json(info), error)) {
		std::fprintf(stderr, "board_info: %s\n", error.c_str());
		return 1;
	}
	return 0;
}
