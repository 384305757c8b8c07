// The system bus's framing. A byte stream decoded as it arrives, in pieces
// of any size, must give the same messages and the same end (a frame still
// incomplete, or a fault that closes the connection) as decoded whole; every
// message decoded must encode to a frame that decodes to it again.
#include "fuzz_util.h"
#include "wire.h"

#include <string>
#include <vector>

namespace {

struct Result {
	std::vector<std::string> messages; // each as plain JSON text
	int end = 0; // 0: incomplete (or nothing left), -1: not a valid frame
};

std::string text_of(json_object *msg)
{
	return json_object_to_json_string_ext(msg, JSON_C_TO_STRING_PLAIN);
}

void check_reencoded(json_object *msg)
{
	std::string frame = ubus::wire::encode(msg);
	if (frame.empty())
		fuzz::broken("decoded message does not encode: %s", text_of(msg).c_str());
	size_t off = 0;
	json_object *back = nullptr;
	if (ubus::wire::decode(frame, off, &back) != 1 || off != frame.size())
		fuzz::broken("encoded frame does not decode: %s", frame.c_str() + 4);
	// Compared as text: json-c reads numbers such as "1e" (no JSON) as doubles
	// that print as "1", which read back as integers.
	if (text_of(msg) != text_of(back))
		fuzz::broken("encoded frame decodes otherwise: %s / %s", text_of(msg).c_str(), text_of(back).c_str());
	json_object_put(back);
}

// Takes every complete message out of buf; false once the data are no
// valid frame.
bool drain(std::string &buf, size_t &off, Result &r, bool check)
{
	for (;;) {
		json_object *msg = nullptr;
		int got = ubus::wire::decode(buf, off, &msg);
		if (got < 0) {
			if (msg)
				fuzz::broken("a fault that hands out a message");
			r.end = -1;
			return false;
		}
		if (got == 0) {
			if (msg)
				fuzz::broken("an incomplete frame that hands out a message");
			return true;
		}
		if (!msg || !ubus::wire::get_string(msg, "op"))
			fuzz::broken("a message without its op");
		if (check)
			check_reencoded(msg);
		r.messages.push_back(text_of(msg));
		json_object_put(msg);
		ubus::wire::compact(buf, off);
		if (off > buf.size())
			fuzz::broken("offset %zu beyond the buffer of %zu bytes", off, buf.size());
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	// The first byte chooses the pieces' sizes, the rest is the stream.
	uint32_t seed = data[0];
	std::string stream(reinterpret_cast<const char *>(data) + 1, size - 1);

	Result whole;
	{
		std::string buf = stream;
		size_t off = 0;
		drain(buf, off, whole, true);
	}

	Result pieces;
	std::string buf;
	size_t off = 0;
	size_t pos = 0;
	while (pos < stream.size()) {
		seed = seed * 1103515245u + 12345u;
		size_t n = 1 + (seed >> 16) % (seed & 0x100 ? 7 : 300);
		n = std::min(n, stream.size() - pos);
		buf.append(stream, pos, n);
		pos += n;
		if (!drain(buf, off, pieces, false))
			break;
	}
	if (pieces.messages != whole.messages || pieces.end != whole.end)
		fuzz::broken("piecewise decoding gives %zu messages (end %d), whole %zu (end %d)",
		             pieces.messages.size(), pieces.end, whole.messages.size(), whole.end);
	return 0;
}
