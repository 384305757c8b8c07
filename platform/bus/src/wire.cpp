#include "wire.h"

#include <cstring>

namespace ubus {
namespace wire {

std::string encode(json_object *msg)
{
	size_t len = 0;
	const char *text = json_object_to_json_string_length(
	    msg, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE, &len);
	if (!text || len > MAX_FRAME)
		return std::string();
	std::string out;
	out.reserve(4 + len);
	out.push_back(char((len >> 24) & 0xff));
	out.push_back(char((len >> 16) & 0xff));
	out.push_back(char((len >> 8) & 0xff));
	out.push_back(char(len & 0xff));
	out.append(text, len);
	return out;
}

int decode(const std::string &buf, size_t &off, json_object **msg)
{
	*msg = nullptr;
	if (buf.size() - off < 4)
		return 0;
	const unsigned char *p = reinterpret_cast<const unsigned char *>(buf.data() + off);
	uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
	if (len == 0 || len > MAX_FRAME)
		return -1;
	if (buf.size() - off - 4 < len)
		return 0;
	json_tokener *tok = json_tokener_new_ex(64);
	if (!tok)
		return -1;
	const char *text = buf.data() + off + 4;
	json_object *obj = json_tokener_parse_ex(tok, text, int(len));
	bool ok = obj && json_tokener_get_error(tok) == json_tokener_success &&
	          json_tokener_get_parse_end(tok) == len &&
	          json_object_is_type(obj, json_type_object) && get_string(obj, "op");
	json_tokener_free(tok);
	if (!ok) {
		json_object_put(obj);
		return -1;
	}
	off += 4 + len;
	*msg = obj;
	return 1;
}

void compact(std::string &buf, size_t &off)
{
	if (off == buf.size()) {
		buf.clear();
		off = 0;
	} else if (off > 65536 && off > buf.size() / 2) {
		buf.erase(0, off);
		off = 0;
	}
}

const char *get_string(json_object *msg, const char *key)
{
	json_object *v;
	if (!json_object_object_get_ex(msg, key, &v) || !json_object_is_type(v, json_type_string))
		return nullptr;
	return json_object_get_string(v);
}

bool get_int(json_object *msg, const char *key, int64_t *out)
{
	json_object *v;
	if (!json_object_object_get_ex(msg, key, &v) || !json_object_is_type(v, json_type_int))
		return false;
	*out = json_object_get_int64(v);
	return true;
}

bool get_uint32(json_object *msg, const char *key, uint32_t *out)
{
	int64_t v;
	if (!get_int(msg, key, &v) || v < 0 || v > int64_t(UINT32_MAX))
		return false;
	*out = uint32_t(v);
	return true;
}

json_object *message(const char *op)
{
	json_object *m = json_object_new_object();
	json_object_object_add(m, "op", json_object_new_string(op));
	return m;
}

void add_int(json_object *msg, const char *key, int64_t v)
{
	json_object_object_add(msg, key, json_object_new_int64(v));
}

void add_string(json_object *msg, const char *key, const std::string &v)
{
	json_object_object_add(msg, key, json_object_new_string_len(v.data(), int(v.size())));
}

bool pattern_match(const std::string &pattern, const std::string &type)
{
	if (!pattern.empty() && pattern.back() == '*')
		return type.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
	return pattern == type;
}

} // namespace wire
} // namespace ubus
