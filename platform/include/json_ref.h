// One owned reference to a json-c object, dropped at the end of its scope.
#pragma once

#include <json-c/json.h>

namespace jsonc {

struct Ref {
	json_object *o;
	explicit Ref(json_object *obj = nullptr) : o(obj) {}
	~Ref() { json_object_put(o); }
	Ref(const Ref &) = delete;
	Ref &operator=(const Ref &) = delete;
	json_object *release()
	{
		json_object *r = o;
		o = nullptr;
		return r;
	}
};

} // namespace jsonc
