// Wire format of the system bus: each message is one JSON object, sent as a
// frame of a 4-byte big-endian length followed by that many bytes of JSON
// text. Its member "op" names the operation; the members each operation
// carries are its policy in `ops` (below).
//
// Client to daemon:
//   {"op":"add","seq":N,"name":S,"type":S,"methods":[S...]}   -> status + "id"
//   {"op":"remove","seq":N,"id":ID}                            -> status
//   {"op":"lookup","seq":N,"path":S}                           -> status + "objects"
//   {"op":"invoke","seq":N,"id":ID,"method":S,"args":{},"timeout":MS}
//                                                   -> data* then status
//   {"op":"listen","seq":N,"pattern":S}                        -> status
//   {"op":"send","type":S,"data":{}}                           (no answer)
//   {"op":"reply","req":R,"data":{}}     a reply table of request R
//   {"op":"done","req":R,"status":K}     the end of request R
// Daemon to client:
//   {"op":"status","seq":N,"status":K,...}   end of the client's command N
//   {"op":"data","seq":N,"data":{}}          a reply table of call N
//   {"op":"request","req":R,"id":ID,"method":S,"args":{}}
//   {"op":"event","type":S,"data":{}}
// Sequence numbers are never reused by a connection, so an answer that comes
// after its caller gave up matches nothing and is dropped.
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ubus {
namespace wire {

constexpr uint32_t MAX_FRAME = 1u << 20; // bytes of JSON text per message

// The frame of `msg`; empty when the text exceeds MAX_FRAME.
std::string encode(json_object *msg);

// Takes the next message out of buf[off...]. Returns 1 (message in *msg,
// owned by the caller, off advanced), 0 when the frame is not complete yet,
// -1 when the data are not a valid frame.
int decode(const std::string &buf, size_t &off, json_object **msg);

// Drops the bytes before `off` once they make up most of the buffer.
void compact(std::string &buf, size_t &off);

// A member's kind of value. UINT32 is an integer from 0 to 2^32-1.
enum Kind { STRING, INT, UINT32, OBJECT, ARRAY };

// A member by name and kind. A policy is an array of them indexed by an
// enum of the members.
struct Member {
	const char *name;
	Kind kind;
};

// One parse of an object against a policy: found[i] is the member named
// policy[i].name when it has policy[i].kind, else nullptr (not owned).
void parse(json_object *obj, const Member *policy, size_t n, json_object **found);

// The members of bus messages.
enum Field { F_SEQ, F_ID, F_NAME, F_TYPE, F_METHODS, F_PATH, F_METHOD, F_ARGS, F_TIMEOUT,
             F_PATTERN, F_DATA, F_REQ, F_STATUS, F_OBJECTS, FIELD_COUNT };
extern const Member fields[FIELD_COUNT];

constexpr unsigned field_bit(Field f) { return 1u << f; }

// The operations: those a client sends, then those the daemon sends.
enum Op { OP_ADD, OP_REMOVE, OP_LOOKUP, OP_INVOKE, OP_LISTEN, OP_SEND, OP_REPLY, OP_DONE,
          OP_STATUS, OP_DATA, OP_REQUEST, OP_EVENT, OP_COUNT };

// An operation's policy: the fields (field_bit masks) its message needs,
// those it may carry, and those of them that must not be an empty text.
// Any message may carry "seq".
struct OpPolicy {
	const char *name;
	unsigned required;
	unsigned optional;
	unsigned nonempty;
};
extern const OpPolicy ops[OP_COUNT]; // indexed by Op

// A message parsed against its operation's policy. The fields point into
// the message, which must outlive this.
struct Message {
	Op op = OP_COUNT;       // OP_COUNT: no operation of the bus
	bool complete = false;  // every field the operation needs is there
	json_object *field[FIELD_COUNT] = {}; // nullptr: absent, mistyped or empty

	bool has(Field f) const { return field[f] != nullptr; }
	const char *string(Field f) const; // nullptr when absent
	uint32_t uint32(Field f) const;    // 0 when absent
	int64_t integer(Field f, int64_t absent) const;
};

// Parses a decoded message (one with an "op" text). Returns m.complete.
bool parse_message(json_object *msg, Message &m);

// The members of an entry of the "objects" list of a lookup's answer.
enum ObjectField { OBJECT_PATH, OBJECT_TYPE, OBJECT_ID, OBJECT_METHODS, OBJECT_FIELD_COUNT };
extern const Member object_fields[OBJECT_FIELD_COUNT];

// The member `key` of msg when it is a text, else nullptr.
const char *get_string(json_object *msg, const char *key);

// Builds {"op": op} with further members added by the caller.
json_object *message(const char *op);
void add_int(json_object *msg, const char *key, int64_t v);
void add_string(json_object *msg, const char *key, const std::string &v);

// True when `type` matches `pattern`: equal, or `pattern` ends in "*" and
// the rest is a prefix of `type`.
bool pattern_match(const std::string &pattern, const std::string &type);

} // namespace wire
} // namespace ubus
