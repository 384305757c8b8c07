// A text read by json-c as one whole document, for the targets whose
// property is that a program writes well-formed JSON.
#pragma once

#include <json-c/json.h>

#include <string>

namespace fuzz {

// The document, or nullptr when json-c fails on the text or stops before
// its end. The caller puts the document.
inline json_object *parse_whole_json(const std::string &text)
{
	json_tokener *tok = json_tokener_new();
	json_object *doc = json_tokener_parse_ex(tok, text.data(), int(text.size()));
	bool whole = json_tokener_get_error(tok) == json_tokener_success && json_tokener_get_parse_end(tok) == text.size();
	json_tokener_free(tok);
	if (doc && !whole) {
		json_object_put(doc);
		return nullptr;
	}
	return doc;
}

} // namespace fuzz
