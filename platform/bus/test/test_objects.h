// Methods of the test objects, shared by the unit tests and ubus_testd:
//   echo {...}             replies the arguments
//   message {"text":S}     replies {"message": S}
//   sleep {"ms":N,"tag":T} blocks the loop N ms, then replies {"tag": T}
//   calls                  replies {"tags": [T...]}: the tags of sleep calls served, in order
//   fail {"status":K}      replies nothing, ends with status K
//   two                    replies two tables
//   exit                   ends the process at once, without an answer
#pragma once

#include "ubus.h"

#include <time.h>
#include <unistd.h>

#include <vector>

namespace test_objects {

inline json_object *&served_tags()
{
	static json_object *tags = json_object_new_array();
	return tags;
}

inline int64_t get_int(json_object *args, const char *key, int64_t dflt)
{
	json_object *v;
	if (json_object_object_get_ex(args, key, &v) && json_object_is_type(v, json_type_int))
		return json_object_get_int64(v);
	return dflt;
}

inline int reply_one(ubus::Request &req, const char *key, json_object *val)
{
	json_object *t = json_object_new_object();
	json_object_object_add(t, key, val);
	int r = req.reply(t);
	json_object_put(t);
	return r == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
}

inline std::vector<ubus::Method> methods()
{
	using ubus::Context;
	using ubus::Request;
	return {
		{"echo", [](Context &, Request &req, json_object *args) {
			 return req.reply(args) == 0 ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR;
		 }},
		{"message", [](Context &, Request &req, json_object *args) {
			 json_object *v;
			 const char *text = "";
			 if (json_object_object_get_ex(args, "text", &v))
				 text = json_object_get_string(v);
			 return reply_one(req, "message", json_object_new_string(text));
		 }},
		{"sleep", [](Context &, Request &req, json_object *args) {
			 int64_t ms = get_int(args, "ms", 0);
			 json_object *tag = nullptr;
			 json_object_object_get_ex(args, "tag", &tag);
			 json_object_array_add(served_tags(), json_object_get(tag));
			 struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
			 while (nanosleep(&ts, &ts) < 0) {
			 }
			 return reply_one(req, "tag", json_object_get(tag));
		 }},
		{"calls", [](Context &, Request &req, json_object *) {
			 return reply_one(req, "tags", json_object_get(served_tags()));
		 }},
		{"fail", [](Context &, Request &, json_object *args) {
			 return int(get_int(args, "status", ubus::STATUS_UNKNOWN_ERROR));
		 }},
		{"two", [](Context &, Request &req, json_object *) {
			 reply_one(req, "n", json_object_new_int(1));
			 return reply_one(req, "n", json_object_new_int(2));
		 }},
		{"exit", [](Context &, Request &, json_object *) -> int {
			 _exit(0);
		 }},
	};
}

} // namespace test_objects
