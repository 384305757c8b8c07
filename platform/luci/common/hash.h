// MD5 and SHA-256 digests (RFC 1321, FIPS 180-4) of data streamed in
// pieces, as lower-case hex text. The web pages show both for an uploaded
// firmware image; neither is used for anything that needs to be secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rpcd {

class Md5 {
public:
	Md5();
	void update(const void *data, size_t len);
	std::string hex(); // ends the digest

private:
	void block(const unsigned char *p);
	uint32_t h_[4];
	uint64_t len_ = 0;
	unsigned char buf_[64];
	size_t fill_ = 0;
};

class Sha256 {
public:
	Sha256();
	void update(const void *data, size_t len);
	std::string hex();

private:
	void block(const unsigned char *p);
	uint32_t h_[8];
	uint64_t len_ = 0;
	unsigned char buf_[64];
	size_t fill_ = 0;
};

// The digests of a file's content: 0, or the errno of the failure.
// sha256 may be null.
int file_digest(const std::string &path, std::string &md5, std::string *sha256);

} // namespace rpcd
