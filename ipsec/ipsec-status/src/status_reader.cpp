/*
 * Copies a stream into a fixed buffer and drains the rest.
 */
#include "status_reader.h"

#include <cstring>

namespace ipsec_status {

size_t read_output(FILE *in, char *text, size_t size)
{
	char line[LINE_SIZE];
	size_t len = 0;

	memset(line, 0, sizeof(line));
	memset(text, 0, size);
	while (fgets(line, sizeof(line), in)) {
		size_t n = strlen(line);
		// len never exceeds size - 1, so this cannot wrap; size must be at least 1.
		size_t room = size - 1 - len;
		if (n > room)
			n = room;
		memcpy(text + len, line, n);
		len += n;
	}
	text[len] = '\0';
	return len;
}

} // namespace ipsec_status
