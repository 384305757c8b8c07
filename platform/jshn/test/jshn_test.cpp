/*
 * Checks both conversion directions, the shell quoting and the double formatting against tables of
 * input and expected result. The argument-list cases go through dump, which folds success and
 * failure into one string. Shell code is compared byte for byte, so a changed order of assignments
 * fails the test even where the resulting variables would be the same.
 */
#include "convert.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

namespace {

std::string dump(const std::vector<std::string> &args)
{
	std::string err;
	json_object *obj = jshn::args_to_json(args, err);
	if (!obj)
		return "error: " + err;
	// Copied into a string because the text belongs to the object and goes away with it.
	std::string s = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_SPACED);
	json_object_put(obj);
	return s;
}

TEST(ShellQuote, Cases)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"", "''"},
		{"plain", "'plain'"},
		{"it's", "'it'\\''s'"},
		{"$(touch /tmp/x)'\"", "'$(touch /tmp/x)'\\''\"'"},
		{"a\nb\\c`d`", "'a\nb\\c`d`'"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(jshn::shell_quote(c.first), c.second) << c.first;
}

TEST(JsonToShell, NestedDocument)
{
	std::string out, err;
	// Covers a quote in a value, a blank after the root, and a double that keeps its trailing
	// zero. J_3's block stands before the J_2_k4 line because a child is written before the member
	// that refers to it.
	ASSERT_TRUE(jshn::json_to_shell(R"({"a":"x'y","l":[1,true,null,{"d":2.50}]} )", out, err)) << err;
	EXPECT_EQ(out,
		"J_1_T='object'\nJ_1_P=''\n"
		"J_1_k1='a'\nJ_1_t1='string'\nJ_1_v1='x'\\''y'\n"
		"J_2_T='array'\nJ_2_P='J_1'\n"
		"J_2_k1='1'\nJ_2_t1='int'\nJ_2_v1='1'\n"
		"J_2_k2='2'\nJ_2_t2='boolean'\nJ_2_v2='1'\n"
		"J_2_k3='3'\nJ_2_t3='null'\nJ_2_v3=''\n"
		"J_3_T='object'\nJ_3_P='J_2'\n"
		"J_3_k1='d'\nJ_3_t1='double'\nJ_3_v1='2.50'\n"
		"J_3_n='1'\n"
		"J_2_k4='4'\nJ_2_t4='object'\nJ_2_v4='J_3'\n"
		"J_2_n='4'\n"
		"J_1_k2='l'\nJ_1_t2='array'\nJ_1_v2='J_2'\n"
		"J_1_n='2'\n"
		"JSON_SEQ=3\nJSON_CUR=J_1\n");
}

TEST(JsonToShell, Refused)
{
	const std::vector<std::string> bad = {
		"", "{", "{\"a\":}", "\"text\"", "42", "{} {}", "{\"a\":\"x\\u0000y\"}", "[1,]x",
	};
	for (const auto &json : bad) {
		std::string out, err;
		EXPECT_FALSE(jshn::json_to_shell(json, out, err)) << json;
		EXPECT_NE(err, "") << json;
	}
}

TEST(ArgsToJson, Documents)
{
	// The big and min values are the limits of the unsigned and signed 64-bit ranges. The slash
	// comes back as \/ because dump does not ask json-c to leave it unescaped.
	const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
		{{"object"}, "{ }"},
		{{"array"}, "[ ]"},
		{{"object", "string", "k", "v\"/", "int", "n", "-12", "boolean", "b", "0", "null", "z", ""},
			R"({ "k": "v\"\/", "n": -12, "b": false, "z": null })"},
		{{"object", "int", "big", "18446744073709551615", "int", "min", "-9223372036854775808"},
			R"({ "big": 18446744073709551615, "min": -9223372036854775808 })"},
		{{"object", "double", "d", "2.50", "double", "e", ".5", "double", "f", "1e3"},
			R"({ "d": 2.50, "e": 0.5, "f": 1e3 })"},
		{{"object", "array", "l", "J_2", "string", "1", "a", "object", "2", "J_3", "end", "end"},
			R"({ "l": [ "a", { } ] })"},
		{{"array", "boolean", "1", "true", "boolean", "2", "1"}, "[ true, true ]"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(dump(c.first), c.second);
}

TEST(ArgsToJson, Errors)
{
	const std::vector<std::vector<std::string>> cases = {
		{},
		{"string"},
		{"object", "int", "n", "1.5"},
		{"object", "int", "n", " 1"},
		{"object", "int", "n", "99999999999999999999"},
		{"object", "double", "d", "nan"},
		{"object", "double", "d", "1e999"},
		{"object", "boolean", "b", "yes"},
		{"object", "string", "k"},
		{"object", "object", "o", "J_2"},
		{"object", "end"},
		{"object", "float", "x", "1"},
	};
	// rfind from position 0 tests for the prefix alone; serialized objects and arrays start with a
	// brace or bracket and cannot match it.
	for (const auto &c : cases)
		EXPECT_EQ(dump(c).rfind("error: ", 0), 0u) << dump(c);
}

TEST(DoubleText, Forms)
{
	// Valid JSON numbers come back unchanged, even 1E-3; 1., +2 and .1 are not valid JSON and get
	// rewritten.
	const std::vector<std::pair<std::string, std::string>> cases = {
		{"0", "0"}, {"-0.25", "-0.25"}, {"1E-3", "1E-3"}, {"1.", "1.0"}, {"+2", "2.0"},
		{".1", "0.1"}, {"3.14", "3.14"},
	};
	for (const auto &c : cases) {
		std::string out;
		EXPECT_TRUE(jshn::double_text(c.first, out)) << c.first;
		EXPECT_EQ(out, c.second) << c.first;
	}
	for (const std::string bad : {"", "x", "1x", "inf", " 1", "0x10"}) {
		std::string out;
		EXPECT_FALSE(jshn::double_text(bad, out)) << bad;
	}
}

}  // namespace
