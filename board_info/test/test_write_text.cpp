/*
 * Runs write_text against real files in a temporary directory that is made for each test and
 * removed after it. The tests look at the content, the mode and the kind of file left at the name,
 * and count the directory entries to find leftovers.
 */
#include "write_text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

class WriteText : public testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/write_text.XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	// Unlinks plain entries and links only, so a test that makes a subdirectory has to remove it
	// itself, or the final rmdir fails.
	void TearDown() override
	{
		DIR *d = opendir(dir.c_str());
		if (d) {
			while (dirent *e = readdir(d))
				if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
					unlink((dir + "/" + e->d_name).c_str());
			closedir(d);
		}
		rmdir(dir.c_str());
	}
	std::string read(const std::string &path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}
	size_t entries()
	{
		size_t n = 0;
		DIR *d = opendir(dir.c_str());
		while (dirent *e = readdir(d))
			n += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
		closedir(d);
		return n;
	}
	std::string dir;
};

TEST_F(WriteText, ReplacesTheWholeFile)
{
	std::string path = dir + "/info.json", error;
	// The old text is longer than the new one, so an overwrite in place without truncation would
	// leave its tail behind.
	std::ofstream(path) << "an older and much longer text than the new one";
	ASSERT_TRUE(write_text(path, "{ }", error)) << error;
	EXPECT_EQ(read(path), "{ }");
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(entries(), 1u); // no temporary file left behind
}

TEST_F(WriteText, ReplacesAPlantedLinkWithoutFollowingIt)
{
	std::string target = dir + "/target", path = dir + "/info.json", error;
	std::ofstream(target) << "keep";
	ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
	ASSERT_TRUE(write_text(path, "new", error)) << error;
	EXPECT_EQ(read(target), "keep");
	EXPECT_EQ(read(path), "new");
	struct stat st;
	// lstat looks at the name itself; stat would follow a link and report its target as a regular
	// file.
	ASSERT_EQ(lstat(path.c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(WriteText, ReportsAFailure)
{
	std::string error;
	// The temporary file cannot be created in a missing directory, and the message names that
	// directory rather than the file.
	EXPECT_FALSE(write_text(dir + "/missing/info.json", "x", error));
	EXPECT_NE(error.find(dir + "/missing"), std::string::npos) << error;

	// A directory in the file's place: the rename fails, nothing is left.
	std::string path = dir + "/busy";
	ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
	EXPECT_FALSE(write_text(path, "x", error));
	EXPECT_NE(error.find(path), std::string::npos) << error;
	// The one entry is the directory "busy", so the temporary file is gone.
	EXPECT_EQ(entries(), 1u);
	rmdir(path.c_str());
}

} // namespace
