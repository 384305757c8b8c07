// Conversion between JSON text and the shell form of /usr/share/libubox/jshn.sh.
//
// Shell form: every container is a set of shell variables named by an id
// (J_1 is the root, J_2, ... in document order):
//   <id>_T  "object" or "array"        <id>_P  id of the parent ("" for the root)
//   <id>_n  number of members
//   <id>_k<i>, <id>_t<i>, <id>_v<i>  key, type and value of member i (from 1);
//            an array member's key is its index; a container member's value
//            is the container's id. Types: string int double boolean null
//            object array; a boolean's value is 1 or 0, null's is empty.
// JSON_SEQ holds the highest id, JSON_CUR the current container.
#pragma once

#include <string>
#include <vector>

struct json_object;

namespace jshn {

// 'text' quoted for the shell: single quotes, each ' as '\''.
std::string shell_quote(const std::string &text);

// Shell code that sets up the shell form of JSON text `json`. The root must
// be an object or an array. False with a message in `err` on malformed JSON.
bool json_to_shell(const std::string &json, std::string &out, std::string &err);

// The document described by jshn.sh's dump arguments:
//   ROOT_TYPE { TYPE KEY VALUE [children... end] }...
// where a member of type object or array is followed by its members and the
// word "end". Returns a new json-c object (array or object), or nullptr with a
// message in `err`.
json_object *args_to_json(const std::vector<std::string> &args, std::string &err);

// Text of a double value: as given when it is a JSON number, else the
// shortest form that reads back as the same value. False if not a number.
bool double_text(const std::string &in, std::string &out);

}  // namespace jshn
