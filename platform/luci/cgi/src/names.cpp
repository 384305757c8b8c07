/*
 * Prepares form texts for response headers: attachment_name() rewrites whatever it is given, while
 * valid_mime() accepts or refuses the text unchanged.
 */
#include "names.h"

#include <cstring>

namespace names {

std::string attachment_name(const std::string &requested, const std::string &path)
{
	std::string name = requested;
	if (name.empty())
		name = path.substr(path.rfind('/') + 1);
	std::string out;
	for (char c : name) {
		bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
		             c == '_' || c == '-';
		out += plain ? c : '_';
	}
	// Runs after the replacement: "../x/y" is ".._x_y" by now and becomes "_x_y".
	size_t lead = out.find_first_not_of('.');
	out = lead == std::string::npos ? "" : out.substr(lead);
	if (out.size() > 128)
		out.resize(128);
	return out.empty() ? "download" : out;
}

bool valid_mime(const std::string &text)
{
	static const char *const token = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$&^_.+-";
	size_t slash = text.find('/');
	if (text.size() > 127 || slash == std::string::npos || slash == 0 || slash + 1 == text.size())
		return false;
	// strchr() also finds the terminating NUL, so that byte is excluded by hand. A second slash
	// fails, being no token character.
	for (size_t i = 0; i < text.size(); i++)
		if (i != slash && (text[i] == '\0' || !strchr(token, text[i])))
			return false;
	return true;
}

} // namespace names
