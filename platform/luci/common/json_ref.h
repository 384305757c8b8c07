// One owned reference to a json-c object, dropped at the end of its scope.
#pragma once

#include <json-c/json.h>

namespace rpcd {

struct Json {
	json_object *o;
	explicit Json(json_object *obj = nullptr) : o(obj) {}
	~Json() { json_object_put(o); }
	Json(const Json &) = delete;
	Json &operator=(const Json &) = delete;
	json_object *release()
	{
		json_object *r = o;
		o = nullptr;
		return r;
	}
};

} // namespace rpcd
