/*
 * Checks read_output against a table of outputs, each fed through a temporary file. The cases
 * cover empty input, lines longer than one read, and lengths just at and just over the room in the
 * buffer. Each case compares the text, the returned length and the end-of-file state of the
 * stream.
 */
#include "status_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using ipsec_status::read_output;

// A stream holding `data`; the caller closes it.
FILE *stream_of(const std::string &data)
{
	FILE *f = tmpfile();
	fwrite(data.data(), 1, data.size(), f);
	rewind(f);
	return f;
}

struct Case {
	const char *name;
	std::string output;
	size_t size;
	std::string expected;
};

// The repeating digits reveal a lost piece: a full read holds 127 characters, so dropping one
// shifts the pattern by seven.
std::string digits(size_t n)
{
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += char('0' + i % 10);
	return s;
}

class ReadOutput : public ::testing::TestWithParam<Case> {};

TEST_P(ReadOutput, CutAtSizeAndDrained)
{
	const Case &c = GetParam();
	FILE *f = stream_of(c.output);
	// Filled with x so that a missing terminating zero would show in the comparison.
	std::vector<char> text(c.size, 'x');
	size_t len = read_output(f, text.data(), text.size());
	EXPECT_EQ(std::string(text.data()), c.expected);
	EXPECT_EQ(len, c.expected.size());
	// The output is read to its end even when it did not fit.
	EXPECT_NE(feof(f), 0);
	fclose(f);
}

// 301 characters, which take three reads: 127, 127 and 47.
const std::string long_line = digits(300) + "\n";
// 5000 characters exceed both reply sizes, so one text serves both cut cases.
const std::string five_thousand = [] {
	std::string s;
	while (s.size() < 5000)
		s += "Security Associations (1 up, 0 connecting):\n";
	return s.substr(0, 5000);
}();

INSTANTIATE_TEST_SUITE_P(Table, ReadOutput, ::testing::Values(
	Case{"empty", "", ipsec_status::STATUS_SIZE, ""},
	Case{"lines_kept_with_their_ends", "a\nb\n\nc", ipsec_status::STATUS_SIZE, "a\nb\n\nc"},
	Case{"line_longer_than_one_read", long_line + "tail\n", ipsec_status::STATUS_SIZE,
	     long_line + "tail\n"},
	Case{"status_cut", five_thousand, ipsec_status::STATUS_SIZE, five_thousand.substr(0, 4023)},
	Case{"statusall_cut", five_thousand, ipsec_status::STATUSALL_SIZE,
	     five_thousand.substr(0, 4095)},
	Case{"exactly_full", digits(4023), ipsec_status::STATUS_SIZE, digits(4023)},
	Case{"one_over", digits(4024), ipsec_status::STATUS_SIZE, digits(4023)},
	Case{"much_more_than_fits", std::string(100000, 'y'), ipsec_status::STATUS_SIZE,
	     std::string(4023, 'y')}),
	[](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
