/*
 * Loads the web logins from the configuration and checks a user name and password against them.
 * authenticate() takes each matching login, replaces a reference to a system account by the hash
 * that account_hash() finds, and lets password_matches() decide. Nothing is cached, so account
 * files are read anew on each such check.
 */
#include "login.h"

#include "uci.h"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace rpcd {

std::vector<Login> load_logins(const std::string &confdir)
{
	std::vector<Login> out;
	uci::Context ctx(confdir, "/nonexistent");
	const uci::Package *p = ctx.load("rpcd");
	if (!p)
		return out;
	for (const uci::Section *s : p->sections_of("login")) {
		Login l;
		if (const std::string *v = s->get("username"))
			l.username = *v;
		if (const std::string *v = s->get("password"))
			l.password = *v;
		l.read = s->list("read");
		l.write = s->list("write");
		if (!l.username.empty())
			out.push_back(std::move(l));
	}
	return out;
}

namespace {

// The second field of the line of `user` in a colon-separated file.
bool field_of(const std::string &path, const std::string &user, std::string &hash)
{
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line)) {
		size_t c1 = line.find(':');
		if (c1 == std::string::npos || line.compare(0, c1, user) != 0 || c1 != user.size())
			continue;
		size_t c2 = line.find(':', c1 + 1);
		// For "bob:$1$x:9:" the colons are at 3 and 8, so 4 characters from position 4 give
		// "$1$x". Without a second colon the rest of the line is taken.
		hash = line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
		return true;
	}
	return false;
}

bool same(const char *a, const char *b)
{
	size_t la = strlen(a), lb = strlen(b);
	unsigned char diff = la != lb;
	// Differences are gathered without leaving early, so the running time does not show where the
	// first one is.
	for (size_t i = 0; i < la && i < lb; i++)
		diff |= (unsigned char)(a[i] ^ b[i]);
	return diff == 0;
}

} // namespace

bool account_hash(const std::string &user, std::string &hash, const std::string &shadow_path,
                  const std::string &passwd_path)
{
	// A colon or newline cannot be part of a name in these line-based files.
	if (user.empty() || user.find(':') != std::string::npos || user.find('\n') != std::string::npos)
		return false;
	// An entry in shadow_path settles it even when its hash field is empty; passwd_path is read
	// only if the user has no line there.
	return field_of(shadow_path, user, hash) || field_of(passwd_path, user, hash);
}

bool password_matches(const std::string &hash, const std::string &password)
{
	if (hash.empty())
		return password.empty();
	if (hash[0] == '!' || hash[0] == '*' || hash[0] == 'x')
		return false;
	if (hash.size() < 4 || hash[0] != '$' || hash[2] != '$' || (hash[1] != '1' && hash[1] != '5' && hash[1] != '6'))
		return false;
	// crypt_r stops at a NUL, so text after it would be ignored and different passwords would
	// match.
	if (password.find('\0') != std::string::npos)
		return false;
	// crypt_r needs zeroed working space, and the structure is large, hence the heap.
	std::unique_ptr<struct crypt_data> data(new struct crypt_data());
	const char *out = crypt_r(password.c_str(), hash.c_str(), data.get());
	if (!out || out[0] != '$')
		return false;
	return same(out, hash.c_str());
}

const Login *authenticate(const std::vector<Login> &logins, const std::string &username,
                          const std::string &password, const std::string &shadow_path,
                          const std::string &passwd_path)
{
	for (const Login &l : logins) {
		// A login without a password option never opens.
		if (l.username != username || l.password.empty())
			continue;
		std::string hash = l.password;
		// "$p$root" looks up the account root. When the account is missing, the login is skipped
		// and later ones with the same user name are still tried.
		if (hash.compare(0, 3, "$p$") == 0 && !account_hash(hash.substr(3), hash, shadow_path, passwd_path))
			continue;
		if (password_matches(hash, password))
			return &l;
	}
	return nullptr;
}

} // namespace rpcd
