// Paths as access grants see them: absolute, without "." and ".." parts or
// doubled slashes, and with symbolic links resolved, so that a grant for
// "/tmp/*" says nothing about "/tmp/../etc/shadow" or a link in /tmp.
#pragma once

#include <string>

namespace rpcd {

// The lexical form of an absolute path: "//" and "/./" folded, ".." takes
// the part before it away (none above "/"), no trailing slash. False for a
// relative or empty path or one with a NUL byte.
bool normalise(const std::string &path, std::string &out);

// The path with every link resolved. When the path does not exist, its
// directory is resolved and the last part kept (so the result names what a
// new file there would be); when that does not exist either, the lexical
// form. False only for paths normalise() refuses.
bool canonical(const std::string &path, std::string &out);

// The canonical form of the path's directory with its last part: where a
// file written by renaming a new file onto the path ends up. A link as the
// last part is not followed, since the rename replaces it.
bool canonical_target(const std::string &path, std::string &out);

} // namespace rpcd
