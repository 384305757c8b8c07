// The levelled log: format, levels, cutting, the log file; signal handling.
#include "gw_test.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// "05 Mar 2021 14:07:09 ": day, English month, year, time and a blank.
bool time_stamp(const std::string &line)
{
	static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
	                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
	// The stamp takes 11 characters for the date, a blank, 8 for the time and a blank, 21 in all.
	// The check also keeps the loop below inside the string.
	if (line.size() < 21)
		return false;
	const char *shape = "dd mmm dddd dd:dd:dd ";
	// In the shape, d stands for a digit and m for a letter of the month, which is compared with
	// the list afterwards. Other characters must match exactly.
	for (int i = 0; i < 21; i++) {
		char c = line[i];
		if (shape[i] == 'd' && !isdigit((unsigned char)c))
			return false;
		if (shape[i] != 'd' && shape[i] != 'm' && c != shape[i])
			return false;
	}
	std::string month = line.substr(3, 3);
	for (const char *m : months)
		if (month == m)
			return true;
	return false;
}

void (*sigaction_handler(int s))(int)
{
	struct sigaction sa;
	// With a null new action, sigaction() only reports the current one and changes nothing.
	sigaction(s, nullptr, &sa);
	return sa.sa_handler;
}

TEST_F(GatewayTest, LineFormatAndLevels)
{
	cfg.dbglvl = 3;
	logw(3, "conn_open(): accepting connection from %s", "10.1.2.3");
	logw(4, "not written");
	logw(0, "tty: unsupported speed: %d", 14400);
	std::string text = log_text();
	size_t nl = text.find('\n');
	ASSERT_NE(nl, std::string::npos);
	// The second part holds everything after the first newline, so its exact comparison below also
	// proves that the level 4 message was not written between the two.
	std::string first = text.substr(0, nl + 1), second = text.substr(nl + 1);
	EXPECT_TRUE(time_stamp(first)) << first;
	EXPECT_TRUE(time_stamp(second)) << second;
	EXPECT_EQ(first.substr(21), "conn_open(): accepting connection from 10.1.2.3\n");
	EXPECT_EQ(second.substr(21), "tty: unsupported speed: 14400\n");
}

TEST_F(GatewayTest, LevelThreshold)
{
	// A message is written when its level is at most dbglvl: 5 lets levels 0 to 5 through, six
	// lines, and -1 silences even level 0.
	struct {
		int dbglvl;
		int lines;
	} cases[] = {{-1, 0}, {0, 1}, {5, 6}, {9, 10}};
	for (auto &c : cases) {
		std::ofstream(logpath, std::ios::trunc).close();
		cfg.dbglvl = (int8_t)c.dbglvl;
		for (int level = 0; level <= 9; level++)
			logw(level, "level %d", level);
		EXPECT_EQ(count_logged("level "), (size_t)c.lines) << "dbglvl " << c.dbglvl;
	}
}

TEST_F(GatewayTest, LongMessageIsCut)
{
	std::string msg(2000, 'm');
	logw(1, "%s", msg.c_str());
	std::string text = log_text();
	// The line is 21 characters of stamp, 1001 of the message and the newline. The cut falls on
	// the message, so the line still ends properly.
	EXPECT_EQ(text.size(), 1023u);
	EXPECT_EQ(text.back(), '\n');
	EXPECT_EQ(text.find('\n'), 1022u);
}

TEST_F(GatewayTest, DeletedFileReappears)
{
	logw(1, "first");
	ASSERT_EQ(unlink(logpath.c_str()), 0);
	// Had the log kept writing to a file opened earlier, this line would go to the deleted file
	// and the path would stay missing.
	logw(1, "second");
	EXPECT_FALSE(logged("first"));
	EXPECT_TRUE(logged("second"));
}

TEST_F(GatewayTest, LogInit)
{
	EXPECT_EQ(log_init(""), 0);
	EXPECT_STREQ(logfullname, "");
	std::string missing = dir + "/no/such/dir/x.log";
	EXPECT_EQ(log_init(missing.c_str()), -1);
	std::string fresh = dir + "/fresh.log";
	// A usable name creates the file at once, still empty, so a bad path shows up at start and not
	// at the first message.
	EXPECT_EQ(log_init(fresh.c_str()), 0);
	struct stat st;
	EXPECT_EQ(stat(fresh.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 0);
	EXPECT_STREQ(logfullname, fresh.c_str());
}

TEST_F(GatewayTest, LogKeepsErrno)
{
	// Logging must leave errno alone, so that a caller can log a failure first and still examine
	// its cause.
	errno = ENOENT;
	logw(0, "x");
	EXPECT_EQ(errno, ENOENT);
}

TEST(HexDump, BoundedAndCut)
{
	uint8_t bytes[256];
	for (int i = 0; i < 256; i++)
		bytes[i] = (uint8_t)i;
	char small[32];
	hex_dump(small, sizeof(small), bytes, 256);
	// Each byte takes 4 characters. Seven take 28 and the closing zero makes 29; an eighth would
	// need 33 of the 32 available.
	EXPECT_STREQ(small, "[00][01][02][03][04][05][06]");
	char out[LOG_LINE_SIZE];
	hex_dump(out, sizeof(out), bytes, 3);
	EXPECT_STREQ(out, "[00][01][02]");
	hex_dump(out, sizeof(out), bytes, 0);
	EXPECT_STREQ(out, "");
	hex_dump(out, sizeof(out), bytes, 256);
	EXPECT_LT(strlen(out), sizeof(out));
	// A multiple of 4 shows that the cut falls between bytes, never inside a group.
	EXPECT_EQ(strlen(out) % 4, 0u);
}

// Signals, in this process: the actions are installed, flags set or
// signals ignored; the ends of the program are seen in the system tests.
class SignalTest : public GatewayTest {
protected:
	static constexpr int all[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS,
	                              SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

	void TearDown() override
	{
		// Signal actions and the two flags belong to the whole process, so they are put back
		// before other tests run in it.
		for (int s : all)
			signal(s, SIG_DFL);
		sig_flag = 0;
		delay_abort = 0;
		GatewayTest::TearDown();
	}
};

TEST_F(SignalTest, Actions)
{
	sig_init();
	for (int s : all) {
		struct sigaction sa;
		ASSERT_EQ(sigaction(s, nullptr, &sa), 0);
		// Without SA_RESTART a signal interrupts a blocking call such as poll() with EINTR, and
		// the caller gets a chance to look at the flag.
		EXPECT_EQ(sa.sa_flags & SA_RESTART, 0) << s;
		bool ignored = s == SIGPIPE || s == SIGCHLD || s == SIGALRM || s == SIGUSR1 || s == SIGUSR2;
		EXPECT_EQ(sa.sa_handler == SIG_IGN, ignored) << s;
		if (!ignored) {
			// Each handler blocks all ten signals while it runs, so no handler is interrupted by
			// another of them.
			for (int b : all)
				EXPECT_TRUE(sigismember(&sa.sa_mask, b)) << s << " blocks " << b;
		}
	}
	EXPECT_EQ((void *)sigaction_handler(SIGSEGV), (void *)sig_segv);
	EXPECT_EQ((void *)sigaction_handler(SIGBUS), (void *)sig_bus);
}

TEST_F(SignalTest, IgnoredSignalsChangeNothing)
{
	sig_init();
	for (int s : {SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
		raise(s);
	EXPECT_EQ(sig_flag, 0);
	EXPECT_EQ(delay_abort, 0);
}

TEST_F(SignalTest, TerminatingSignalSetsFlags)
{
	for (int s : {SIGTERM, SIGINT, SIGHUP}) {
		sig_init();
		sig_flag = 0;
		delay_abort = 0;
		// A signal raised in the calling thread is handled before raise() returns, so the flags
		// can be checked at once. delay_abort is what makes a running tty_delay() end early.
		raise(s);
		EXPECT_EQ(sig_flag, s);
		EXPECT_EQ(delay_abort, 1);
	}
	// Nothing is logged inside the handler.
	EXPECT_EQ(log_text(), "");
}

} // namespace
