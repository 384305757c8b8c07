// Web logins: the `login` sections of /etc/config/rpcd, and the password
// check against the system's account database.
//
//   config login
//   	option username 'root'
//   	option password '$p$root'   # the system account root's password
//   	list read '*'               # access groups granted for reading
//   	list write '*'              # and for writing (fnmatch patterns)
//
// A password of the form "$p$NAME" stands for the password of system
// account NAME (/etc/shadow, or /etc/passwd where shadow has no entry);
// any other value is a crypt(3) hash itself.
#pragma once

#include <string>
#include <vector>

namespace rpcd {

struct Login {
	std::string username, password;
	std::vector<std::string> read, write;
};

std::vector<Login> load_logins(const std::string &confdir = "/etc/config");

// The hash field of a system account: from shadow_path, else from
// passwd_path. False when the account is in neither.
bool account_hash(const std::string &user, std::string &hash, const std::string &shadow_path = "/etc/shadow",
                  const std::string &passwd_path = "/etc/passwd");

// Whether password opens hash: an empty hash opens with the empty password
// only; a locked one ("!", "*" or "x" at its start) never; otherwise only
// MD5 ("$1$"), SHA-256 ("$5$") and SHA-512 ("$6$") crypt hashes, compared
// in constant time.
bool password_matches(const std::string &hash, const std::string &password);

// The login of `username` with `password`, nullptr when none opens.
const Login *authenticate(const std::vector<Login> &logins, const std::string &username,
                          const std::string &password, const std::string &shadow_path = "/etc/shadow",
                          const std::string &passwd_path = "/etc/passwd");

} // namespace rpcd
