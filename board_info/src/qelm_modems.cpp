/*
 * Reads the inventory file into a bounded text and gives look-up of one modem's entry in the
 * parsed JSON, which an Entries object owns.
 */
#include "qelm_modems.h"

#include <cstdio>

namespace qelm_modems {

const char *const FILE_PATH = "/var/qelm_modems.json";
const char *const modem_ids[MODEM_COUNT] = {"LTE1", "LTE2"};

bool read_text(const char *path, size_t max, std::string &text)
{
	FILE *f = fopen(path, "r");
	if (!f) {
		printf("Error! opening file");
		return false;
	}
	std::string buf(max, '\0');
	size_t n = fread(&buf[0], 1, max, f);
	fclose(f);
	buf.resize(n);
	text = buf.c_str(); // the text ends at the first NUL, if any
	return true;
}

bool read(std::string &text, const char *path)
{
	return read_text(path, READ_MAX, text);
}

Entries::Entries(const std::string &text) : root_(json_tokener_parse(text.c_str()))
{
	// JSON of another type, such as an array, is released and treated like text that does not
	// parse: entry() then returns null.
	if (root_ && !json_object_is_type(root_, json_type_object)) {
		json_object_put(root_);
		root_ = nullptr;
	}
}

Entries::~Entries()
{
	json_object_put(root_);
}

// The result is borrowed from root_ and must not outlive this object.
json_object *Entries::entry(const char *modem_id) const
{
	json_object *e;
	if (!root_ || !json_object_object_get_ex(root_, modem_id, &e) || !json_object_is_type(e, json_type_object))
		return nullptr;
	return e;
}

} // namespace qelm_modems
