/*
 * Computes MD5 and SHA-256 over data that arrives in pieces of whatever size, and over whole files
 * in one pass. Both classes pass their input through the shared feed(), which collects it in the
 * object's 64-byte buffer and hands each full block to the class's own block(). That folds the
 * block into the state words h_. hex() sends the padding through the same update() path and then
 * prints the state, so it must come last: the object cannot go on with more data afterwards. The
 * two digests differ here in their block step and in byte order, little-endian for MD5 and
 * big-endian for SHA-256.
 */
#include "hash.h"

#include "fileio.h"

#include <cstring>

namespace rpcd {

namespace {

// n must be 1 to 31, since a shift by 0 or 32 would make one of the two shifts 32 bits wide, which
// is undefined. The amounts used in this code run from 2 to 25.
uint32_t rol(uint32_t x, int n)
{
	return (x << n) | (x >> (32 - n));
}

uint32_t ror(uint32_t x, int n)
{
	return (x >> n) | (x << (32 - n));
}

std::string to_hex(const unsigned char *p, size_t n)
{
	static const char hex[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += hex[p[i] >> 4];
		s += hex[p[i] & 15];
	}
	return s;
}

// Feeds data in 64-byte blocks through `block`.
template <typename F>
void feed(unsigned char *buf, size_t &fill, uint64_t &len, const void *data, size_t n, F block)
{
	const unsigned char *p = static_cast<const unsigned char *>(data);
	// Counts padding too, as that also comes through here; pad() therefore works from the length
	// it was given beforehand.
	len += n;
	while (n > 0) {
		// Takes what fits or what is left, whichever is smaller. With fill 60 and n 10, 4 bytes
		// complete a block and the other 6 start the next, leaving fill at 6.
		size_t take = 64 - fill < n ? 64 - fill : n;
		memcpy(buf + fill, p, take);
		fill += take;
		p += take;
		n -= take;
		if (fill == 64) {
			block(buf);
			fill = 0;
		}
	}
}

// The padding both digests share: 0x80, zeros to 56 bytes of a block, the
// length in bits in 8 bytes.
template <typename H> void pad(H &h, uint64_t bytes, size_t fill, bool big_endian)
{
	// bytes and fill are copies taken before the first update() below, which changes the object's
	// own counters.
	uint64_t bits = bytes * 8;
	unsigned char p[72] = {0x80};
	// Leaves exactly 8 bytes free in a block. With fill 3 it adds 53 bytes; with fill 60 the
	// length no longer fits, so it adds 60 and runs into a second block. The most is 64, at fill
	// 56, within p.
	h.update(p, (fill < 56 ? 56 : 120) - fill);
	unsigned char l[8];
	for (int i = 0; i < 8; i++)
		l[i] = (unsigned char)(bits >> (big_endian ? 56 - 8 * i : 8 * i));
	h.update(l, 8);
}

std::string words_hex(const uint32_t *w, int n, bool big_endian)
{
	// Room for 8 words, the larger of the two digests. Little-endian, the word 0x67452301 comes
	// out as "01234567".
	unsigned char out[32];
	for (int i = 0; i < n; i++)
		for (int j = 0; j < 4; j++)
			out[i * 4 + j] = (unsigned char)(w[i] >> (big_endian ? 24 - 8 * j : 8 * j));
	return to_hex(out, size_t(n) * 4);
}

const uint32_t MD5_K[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
const int MD5_S[64] = {
	7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
	5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
	4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
	6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

const uint32_t SHA_K[64] = {
	0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
	0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
	0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
	0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
	0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
	0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
	0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
	0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

} // namespace

Md5::Md5() : h_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

void Md5::block(const unsigned char *p)
{
	uint32_t m[16];
	for (int i = 0; i < 16; i++)
		m[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
		       uint32_t(p[i * 4 + 3]) << 24;
	uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
	// Each group of 16 steps reads every message word once, in its own order: step 16 takes word
	// 1, step 17 word 6.
	for (int i = 0; i < 64; i++) {
		uint32_t f;
		int g;
		if (i < 16) {
			f = (b & c) | (~b & d);
			g = i;
		} else if (i < 32) {
			f = (d & b) | (~d & c);
			g = (5 * i + 1) % 16;
		} else if (i < 48) {
			f = b ^ c ^ d;
			g = (3 * i + 5) % 16;
		} else {
			f = c ^ (b | ~d);
			g = (7 * i) % 16;
		}
		// d is saved because the shifts below overwrite it, while a must keep its old value until
		// the new b has been computed.
		uint32_t t = d;
		d = c;
		c = b;
		b = b + rol(a + f + MD5_K[i] + m[g], MD5_S[i]);
		a = t;
	}
	// Adding to the old state, not replacing it, chains this block to those before it.
	h_[0] += a;
	h_[1] += b;
	h_[2] += c;
	h_[3] += d;
}

void Md5::update(const void *data, size_t len)
{
	feed(buf_, fill_, len_, data, len, [this](const unsigned char *p) { block(p); });
}

std::string Md5::hex()
{
	pad(*this, len_, fill_, false);
	return words_hex(h_, 4, false);
}

Sha256::Sha256()
	: h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{
}

void Sha256::block(const unsigned char *p)
{
	uint32_t w[64];
	for (int i = 0; i < 16; i++)
		w[i] = uint32_t(p[i * 4]) << 24 | uint32_t(p[i * 4 + 1]) << 16 | uint32_t(p[i * 4 + 2]) << 8 |
		       uint32_t(p[i * 4 + 3]);
	// Each word depends on earlier ones, back to w[i - 16], so they are filled in ascending order.
	for (int i = 16; i < 64; i++) {
		uint32_t s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
		uint32_t s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
		w[i] = w[i - 16] + s0 + w[i - 7] + s1;
	}
	uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
	for (int i = 0; i < 64; i++) {
		uint32_t s1 = ror(e, 6) ^ ror(e, 11) ^ ror(e, 25);
		uint32_t ch = (e & f) ^ (~e & g);
		uint32_t t1 = h + s1 + ch + SHA_K[i] + w[i];
		uint32_t s0 = ror(a, 2) ^ ror(a, 13) ^ ror(a, 22);
		uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
		uint32_t t2 = s0 + maj;
		// The shift runs from h down to a so that each variable takes its neighbour's old value;
		// t1 and t2 were computed before any of them changed.
		h = g;
		g = f;
		f = e;
		e = d + t1;
		d = c;
		c = b;
		b = a;
		a = t1 + t2;
	}
	h_[0] += a;
	h_[1] += b;
	h_[2] += c;
	h_[3] += d;
	h_[4] += e;
	h_[5] += f;
	h_[6] += g;
	h_[7] += h;
}

void Sha256::update(const void *data, size_t len)
{
	feed(buf_, fill_, len_, data, len, [this](const unsigned char *p) { block(p); });
}

std::string Sha256::hex()
{
	pad(*this, len_, fill_, true);
	return words_hex(h_, 8, true);
}

int file_digest(const std::string &path, std::string &md5, std::string *sha256)
{
	Md5 m;
	Sha256 s;
	int e = read_chunks(path, [&](const char *d, size_t n) {
		m.update(d, n);
		if (sha256)
			s.update(d, n);
		return 0;
	});
	// On failure neither output is written, even if part of the file was already digested.
	if (e)
		return e;
	md5 = m.hex();
	if (sha256)
		*sha256 = s.hex();
	return 0;
}

} // namespace rpcd
