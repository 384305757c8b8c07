/*
 * Turns JSON objects into length-prefixed frames and back, and checks messages against tables of
 * the members each operation carries. Incoming bytes pass through decode(), which yields an object
 * with a text "op", then through parse_message(), which looks the operation up in `ops` and picks
 * out its fields by the kinds in `fields`. Outgoing messages are started by message(), filled by
 * the add functions and framed by encode(). The tables are indexed by the enums of the header, so
 * their rows must keep the same order.
 */
#include "wire.h"

#include <cstring>
#include <initializer_list>

namespace ubus {
namespace wire {

std::string encode(json_object *msg)
{
	size_t len = 0;
	// The text belongs to `msg`, so it is copied into the frame. A text of 300 bytes gets the
	// prefix 00 00 01 2C.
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
	// `off` must not exceed the buffer's size, or this unsigned subtraction wraps.
	if (buf.size() - off < 4)
		return 0;
	// Read as unsigned, since a plain char of 0x80 or more could be sign-extended and spoil the
	// length.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(buf.data() + off);
	uint32_t len = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
	// Judged before the body has arrived, so a bad length fails at once instead of waiting for
	// data.
	if (len == 0 || len > MAX_FRAME)
		return -1;
	if (buf.size() - off - 4 < len)
		return 0;
	json_tokener *tok = json_tokener_new_ex(64);
	if (!tok)
		return -1;
	const char *text = buf.data() + off + 4;
	json_object *obj = json_tokener_parse_ex(tok, text, int(len));
	// The parse must end exactly at the frame's end; text left over after the object makes the
	// frame invalid.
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

// Erasing moves the remaining bytes, so it waits until this pays off. With 200000 bytes buffered,
// an offset of 120000 leaves 80000 bytes and resets `off`, while 90000 changes nothing.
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

namespace {

bool has_kind(json_object *v, Kind kind)
{
	switch (kind) {
	case STRING:
		return json_object_is_type(v, json_type_string);
	case INT:
		return json_object_is_type(v, json_type_int);
	case UINT32: {
		if (!json_object_is_type(v, json_type_int))
			return false;
		// Checked in 64 bits, so -1 or 4294967296 is refused rather than wrapped into a valid id.
		int64_t n = json_object_get_int64(v);
		return n >= 0 && n <= int64_t(UINT32_MAX);
	}
	case OBJECT:
		return json_object_is_type(v, json_type_object);
	case ARRAY:
		return json_object_is_type(v, json_type_array);
	}
	return false;
}

constexpr unsigned bits(std::initializer_list<Field> fs)
{
	unsigned b = 0;
	for (Field f : fs)
		b |= field_bit(f);
	return b;
}

// The member `m` of obj when it has m's kind, else nullptr.
json_object *member(json_object *obj, const Member &m)
{
	json_object *v;
	return json_object_object_get_ex(obj, m.name, &v) && has_kind(v, m.kind) ? v : nullptr;
}

} // namespace

void parse(json_object *obj, const Member *policy, size_t n, json_object **found)
{
	for (size_t i = 0; i < n; i++)
		found[i] = member(obj, policy[i]);
}

// Indexed by Field. A missing row would still compile and leave a null name at the end.
const Member fields[FIELD_COUNT] = {
	{"seq", UINT32},
	{"id", UINT32},
	{"name", STRING},
	{"type", STRING},
	{"methods", ARRAY},
	{"path", STRING},
	{"method", STRING},
	{"args", OBJECT},
	{"timeout", INT},
	{"pattern", STRING},
	{"data", OBJECT},
	{"req", UINT32},
	{"status", INT},
	{"objects", ARRAY},
};

const OpPolicy ops[OP_COUNT] = {
	{"add", bits({F_NAME, F_METHODS}), bits({F_TYPE}), bits({F_NAME})},
	{"remove", bits({F_ID}), 0, 0},
	{"lookup", 0, bits({F_PATH}), 0},
	{"invoke", bits({F_ID, F_METHOD, F_ARGS}), bits({F_TIMEOUT}), 0},
	{"listen", bits({F_PATTERN}), 0, bits({F_PATTERN})},
	{"send", bits({F_TYPE}), bits({F_DATA}), bits({F_TYPE})},
	{"reply", bits({F_REQ, F_DATA}), 0, 0},
	{"done", bits({F_REQ}), bits({F_STATUS}), 0},
	{"status", bits({F_SEQ}), bits({F_STATUS, F_ID, F_OBJECTS}), 0},
	{"data", bits({F_SEQ}), bits({F_DATA}), 0},
	{"request", bits({F_REQ}), bits({F_ID, F_METHOD, F_ARGS}), 0},
	{"event", bits({F_TYPE}), bits({F_DATA}), 0},
};

const Member object_fields[OBJECT_FIELD_COUNT] = {
	{"path", STRING},
	{"type", STRING},
	{"id", UINT32},
	{"methods", ARRAY},
};

bool parse_message(json_object *msg, Message &m)
{
	m = Message();
	const char *op = get_string(msg, "op");
	for (int i = 0; op && i < OP_COUNT; i++)
		if (!strcmp(op, ops[i].name))
			m.op = Op(i);
	// For an unknown operation just "seq" is picked out, which lets the daemon answer it with an
	// error.
	static const OpPolicy none = {"", 0, 0, 0};
	const OpPolicy &p = m.op == OP_COUNT ? none : ops[m.op];
	unsigned wanted = field_bit(F_SEQ) | p.required | p.optional;
	m.complete = m.op != OP_COUNT;
	for (int i = 0; i < FIELD_COUNT; i++) {
		unsigned bit = field_bit(Field(i));
		json_object *v = wanted & bit ? member(msg, fields[i]) : nullptr;
		// An empty text counts as absent here, so "add" with the name "" is incomplete. An
		// optional field of the wrong kind also becomes null but leaves the message complete.
		if (v && (p.nonempty & bit) && !*json_object_get_string(v))
			v = nullptr;
		m.field[i] = v;
		if (!v && (p.required & bit))
			m.complete = false;
	}
	return m.complete;
}

const char *Message::string(Field f) const
{
	return field[f] ? json_object_get_string(field[f]) : nullptr;
}

uint32_t Message::uint32(Field f) const
{
	// The cast loses nothing for fields of kind UINT32, whose range was checked in parsing.
	return field[f] ? uint32_t(json_object_get_int64(field[f])) : 0;
}

int64_t Message::integer(Field f, int64_t absent) const
{
	return field[f] ? json_object_get_int64(field[f]) : absent;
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
	// "ubus.object.*" matches "ubus.object.add", and "*" alone matches any text. A star elsewhere
	// is an ordinary character.
	if (!pattern.empty() && pattern.back() == '*')
		return type.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
	return pattern == type;
}

} // namespace wire
} // namespace ubus
