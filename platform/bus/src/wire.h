// Wire format of the system bus: each message is one JSON object, sent as a
// frame of a 4-byte big-endian length followed by that many bytes of JSON
// text.
//
// Client to daemon:
//   {"op":"add","seq":N,"name":S,"type":S,"methods":[S...]}   -> status + "id"
//   {"op":"remove","seq":N,"id":ID}                            -> status
//   {"op":"lookup","seq":N,"path":S,"exact":B}                 -> status + "objects"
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

// Accessors that tell a missing or mistyped member apart.
const char *get_string(json_object *msg, const char *key);
bool get_uint32(json_object *msg, const char *key, uint32_t *out);
bool get_int(json_object *msg, const char *key, int64_t *out);

// Builds {"op": op} with further members added by the caller.
json_object *message(const char *op);
void add_int(json_object *msg, const char *key, int64_t v);
void add_string(json_object *msg, const char *key, const std::string &v);

// True when `type` matches `pattern`: equal, or `pattern` ends in "*" and
// the rest is a prefix of `type`.
bool pattern_match(const std::string &pattern, const std::string &type);

} // namespace wire
} // namespace ubus
