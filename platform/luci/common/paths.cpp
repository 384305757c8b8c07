#include "paths.h"

#include <limits.h>
#include <stdlib.h>

#include <vector>

namespace rpcd {

bool normalise(const std::string &path, std::string &out)
{
	if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
		return false;
	std::vector<std::string> parts;
	size_t i = 0;
	while (i < path.size()) {
		size_t j = path.find('/', i);
		if (j == std::string::npos)
			j = path.size();
		std::string p = path.substr(i, j - i);
		if (p == "..") {
			if (!parts.empty())
				parts.pop_back();
		} else if (!p.empty() && p != ".") {
			parts.push_back(p);
		}
		i = j + 1;
	}
	out.clear();
	for (const std::string &p : parts)
		out += "/" + p;
	if (out.empty())
		out = "/";
	return true;
}

namespace {

bool resolve(const std::string &path, std::string &out)
{
	char *r = realpath(path.c_str(), nullptr);
	if (!r)
		return false;
	out = r;
	free(r);
	return true;
}

// Splits the path as given into its directory and last part (trailing
// slashes dropped). False when there is no last part or it is "." or "..".
bool split_given(const std::string &path, std::string &dir, std::string &base)
{
	size_t end = path.find_last_not_of('/');
	if (end == std::string::npos)
		return false;
	size_t slash = path.rfind('/', end);
	base = path.substr(slash + 1, end - slash);
	dir = path.substr(0, slash + 1);
	return base != "." && base != "..";
}

std::string join(const std::string &dir, const std::string &base)
{
	return dir == "/" ? "/" + base : dir + "/" + base;
}

// The directory as the kernel reaches it, else its lexical form.
std::string resolve_dir(const std::string &dir)
{
	std::string out;
	if (resolve(dir, out) || normalise(dir, out))
		return out;
	return "/";
}

} // namespace

bool canonical(const std::string &path, std::string &out)
{
	std::string norm;
	if (!normalise(path, norm))
		return false;
	// ".." is resolved by the kernel after the links before it.
	if (resolve(path, out))
		return true;
	std::string dir, base;
	if (split_given(path, dir, base))
		out = join(resolve_dir(dir), base);
	else
		out = norm;
	return true;
}

bool canonical_target(const std::string &path, std::string &out)
{
	std::string norm, dir, base;
	if (!normalise(path, norm) || !split_given(path, dir, base))
		return false;
	out = join(resolve_dir(dir), base);
	return true;
}

} // namespace rpcd
