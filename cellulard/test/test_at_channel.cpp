// The AT command channel against a scripted modem on a real pseudo-terminal.
#include "at_channel.h"
#include "update.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Under qemu-user glibc's fork() crashes the child on the mipsel target; the
// bare system call does not (the test is single-threaded).
pid_t plain_fork()
{
#if defined(__mips__) && defined(SYS_fork)
	return (pid_t)syscall(SYS_fork);
#else
	return fork();
#endif
}

// One step of the modem's script. EXPECT waits for the next command, whatever it is, and does not
// compare it with `text`; a test that cares compares the list that finish() returns.
struct Act {
	enum Kind { EXPECT, WRITE, SLEEP, HANGUP } kind;
	std::string text;
	int ms = 0;
};

Act expect(const std::string &cmd) { return {Act::EXPECT, cmd, 0}; }
Act send(const std::string &text) { return {Act::WRITE, text, 0}; }
Act pause(int ms) { return {Act::SLEEP, "", ms}; }
Act hangup() { return {Act::HANGUP, "", 0}; }

// A pseudo-terminal whose master side plays the modem from a script, in a
// child process (threads do not run under qemu-user). The test keeps the
// slave open as well, so that the terminal lives on while the daemon's side
// is closed. Once the script plays, the child alone holds the master: when
// it hangs up, the port is gone.
class Modem {
public:
	Modem()
	{
		char name[128];
		if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
			ADD_FAILURE() << "openpty failed";
		path = name;
		// Raw mode from the start keeps the terminal from echoing the modem's bytes back to the
		// master and from translating CR and LF, even before the daemon's side has opened the
		// port.
		struct termios tio;
		tcgetattr(slave_, &tio);
		cfmakeraw(&tio);
		tcsetattr(slave_, TCSANOW, &tio);
	}

	~Modem()
	{
		finish();
		if (master_ >= 0)
			close(master_);
		close(slave_);
	}

	void play(const std::vector<Act> &acts)
	{
		// `p` carries the received commands from the child to the test. `hold` never carries data:
		// closing its write end is the signal that lets the child exit.
		int p[2], hold[2];
		ASSERT_EQ(pipe(p), 0);
		ASSERT_EQ(pipe(hold), 0);
		fflush(stdout);
		fflush(stderr);
		child_ = plain_fork();
		ASSERT_GE(child_, 0);
		if (child_ == 0) {
			close(p[0]);
			// If the child kept its copy of this write end, its read on `hold` would never see end
			// of file and finish() would wait forever.
			close(hold[1]);
			close(slave_);
			// Unless it hung up, the modem stays there until the test
			// is done with it.
			if (run(acts, p[1])) {
				char c;
				while (read(hold[0], &c, 1) > 0) {
				}
			}
			// _exit skips the test framework's teardown and leaves the copied stdio buffers
			// unwritten, so no output appears twice.
			_exit(0);
		}
		// With the parent's copy closed, the read loop in finish() gets end of file as soon as the
		// child exits.
		close(p[1]);
		close(hold[0]);
		report_ = p[0];
		release_ = hold[1];
		// A terminal hangs up when its last master descriptor closes, so the parent must give up
		// its own for a HANGUP step to work.
		close(master_);
		master_ = -1;
	}

	// Ends the script's modem; returns the commands it received.
	std::vector<std::string> finish()
	{
		// Runs once per script: child_ is reset below, so a later call, such as the destructor's,
		// just returns the list gathered before.
		if (child_ > 0) {
			// This has to come before the reading: a child waiting on `hold` still has the report
			// pipe open, and the loop below would not end.
			close(release_);
			std::string text;
			char buf[512];
			ssize_t n;
			while ((n = read(report_, buf, sizeof buf)) > 0)
				text.append(buf, (size_t)n);
			close(report_);
			int st;
			waitpid(child_, &st, 0);
			child_ = -1;
			size_t pos = 0, nl;
			while ((nl = text.find('\n', pos)) != std::string::npos) {
				got_.push_back(text.substr(pos, nl - pos));
				pos = nl + 1;
			}
		}
		return got_;
	}

	// Writes at once, before the script plays.
	void write_now(const std::string &text)
	{
		ASSERT_EQ(write(master_, text.data(), text.size()), (ssize_t)text.size());
	}

	void hangup_now()
	{
		close(master_);
		master_ = -1;
	}

	// Waits until the port has input waiting (the test's side of it).
	bool input_waiting(int ms = 5000)
	{
		// Polling the test's own slave descriptor sees the same input queue as the daemon's
		// descriptor and takes nothing out of it.
		struct pollfd p = {slave_, POLLIN, 0};
		return poll(&p, 1, ms) == 1;
	}

	std::string path;

private:
	// Plays the script; false when it hung up.
	bool run(const std::vector<Act> &acts, int report)
	{
		// Kept across steps, so bytes that arrive behind one command's CR LF count towards the
		// next EXPECT.
		std::string in;
		for (const Act &a : acts) {
			switch (a.kind) {
			case Act::EXPECT: {
				size_t end;
				while ((end = in.find("\r\n")) == std::string::npos) {
					struct pollfd p = {master_, POLLIN, 0};
					// A command that does not come within 10 seconds ends the script instead of
					// blocking finish(). Returning true keeps the master open, so the daemon's
					// side sees a silent modem and not a hang-up.
					if (poll(&p, 1, 10000) != 1)
						return true;
					char buf[256];
					ssize_t n = read(master_, buf, sizeof buf);
					if (n <= 0)
						return true;
					in.append(buf, (size_t)n);
				}
				// The command is reported before any answer is written, without its CR LF and
				// ended by a newline, which finish() uses to split the text.
				std::string cmd = in.substr(0, end) + "\n";
				if (write(report, cmd.data(), cmd.size()) != (ssize_t)cmd.size())
					return true;
				in.erase(0, end + 2);
				break;
			}
			case Act::WRITE:
				if (write(master_, a.text.data(), a.text.size()) != (ssize_t)a.text.size())
					return true;
				break;
			case Act::SLEEP:
				usleep((useconds_t)a.ms * 1000);
				break;
			case Act::HANGUP:
				close(master_);
				master_ = -1;
				return false;
			}
		}
		return true;
	}

	int master_ = -1, slave_ = -1;
	pid_t child_ = -1;
	int report_ = -1, release_ = -1;
	std::vector<std::string> got_;
};

// Opens the port itself, so update_modem finds it open and skips the set-up commands. The preset
// rssi of -77 and " READY" differ from what the scripted answers give, so a test can tell an
// untouched record from an updated one.
modem_status slot_on(const Modem &modem)
{
	modem_status m;
	m.port = modem.path;
	m.device = "LTE1";
	m.active = true;
	m.rssi = -77;
	m.sim_status = " READY";
	testing::internal::CaptureStdout();
	m.fd = open_serial_port(m.port.c_str(), 115200, 8, 1, 'N');
	testing::internal::GetCapturedStdout();
	EXPECT_GE(m.fd, 0);
	return m;
}

// Runs one exchange with its printing swallowed, for tests that look at the record alone.
void quiet_at(modem_status &m, const char *cmd, int timeout_ms, const char *prefix, line_handler h)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	at_command(m, cmd, "OK", timeout_ms, prefix, h);
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
}

struct ExchangeCase {
	const char *name;
	const char *cmd;
	const char *prefix;
	line_handler handler;
	int timeout_ms;
	std::vector<Act> answer; // after the command has arrived
	int rssi;
	const char *sim_status;
	bool port_open; // after the exchange
};

class Exchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, Answer)
{
	const ExchangeCase &c = GetParam();
	Modem modem;
	modem_status m = slot_on(modem);
	// The answer follows an EXPECT step because at_command discards input that is already waiting;
	// an answer written earlier could be lost.
	std::vector<Act> script = {expect(c.cmd)};
	script.insert(script.end(), c.answer.begin(), c.answer.end());
	modem.play(script);
	quiet_at(m, c.cmd, c.timeout_ms, c.prefix, c.handler);
	// The script takes a command as received once its CR LF is there, so this also shows that
	// at_command ended the line properly and sent it once.
	EXPECT_EQ(modem.finish(), std::vector<std::string>{c.cmd});
	EXPECT_EQ(m.rssi, c.rssi);
	EXPECT_EQ(m.sim_status, c.sim_status);
	EXPECT_EQ(m.fd >= 0, c.port_open);
	if (m.fd >= 0)
		close(m.fd);
}

// Each report is 31 bytes long, so 30 of them make 930 bytes, far more than the AT_REPLY_SIZE of
// 100. They do not hold "+CSQ: " and so must not reach parse_csq.
std::string creg_flood(int n)
{
	std::string s;
	for (int i = 0; i < n; i++)
		s += "\r\n+CREG: 1,\"1A2B\",\"0C1D2E3\",7\r\n";
	return s;
}

// Signal 20 gives 2 * 20 - 113 = -73; cases that expect -77 must leave the preset value alone,
// even when a data line came but no final result. The split cases pause inside a line, a code or
// the final CR LF, so that acting on an unfinished line shows: code 10 cut after its 1 would read
// as another error. In buffer_full_inside_line_end, 2 + 83 + 2 + 11 bytes and the CR make 99, one
// short of AT_REPLY_SIZE.
const ExchangeCase exchange_cases[] = {
	{"plain", "AT+CSQ", "+CSQ: ", parse_csq, 1500, {send("\r\n+CSQ: 20,99\r\n\r\nOK\r\n")}, -73, " READY", true},
	{"echoed", "AT+CSQ", "+CSQ: ", parse_csq, 1500, {send("AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n")}, -73,
	 " READY", true},
	{"split_inside_line", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send("\r\n+CSQ: 2"), pause(200), send("0,99\r\n\r\nOK\r\n")}, -73, " READY", true},
	{"split_inside_end", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send("\r\n+CSQ: 20,99\r\n\r\nOK\r"), pause(200), send("\n")}, -73, " READY", true},
	{"error_code_split", "AT+CPIN?", "+CPIN: ", parse_cpin, 1500,
	 {send("\r\n+CME ERROR: 1"), pause(200), send("0\r\n")}, -77, "SIM not inserted", true},
	{"cms_error_split", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send("\r\n+CMS ERROR: 51"), pause(200), send("2\r\n")}, -77, "SIM not ready", true},
	{"error_text", "AT+CPIN?", "+CPIN: ", parse_cpin, 1500, {send("\r\n+CME ERROR: SIM not inserted\r\n")}, -77,
	 "SIM not inserted", true},
	{"plain_error", "AT+CSQ", "+CSQ: ", parse_csq, 1500, {send("\r\nERROR\r\n")}, -77, " READY", true},
	{"no_final_result", "AT+CSQ", "+CSQ: ", parse_csq, 300, {send("\r\n+CSQ: 20,99\r\n")}, -77, " READY", true},
	{"silent", "AT+CSQ", "+CSQ: ", parse_csq, 300, {}, -77, " READY", true},
	{"flood_before_answer", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send(creg_flood(30) + "\r\n+CSQ: 20,99\r\n\r\nOK\r\n")}, -73, " READY", true},
	{"flood_in_pieces", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send(creg_flood(10)), pause(50), send(creg_flood(10)), pause(50), send("\r\n+CSQ: 20,99\r\n\r\nOK\r\n")}, -73,
	 " READY", true},
	{"line_longer_than_buffer", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send(std::string(250, 'x') + "\r\n+CSQ: 20,99\r\n\r\nOK\r\n")}, -73, " READY", true},
	// The buffer fills up right after the CR of the data line's CR LF.
	{"buffer_full_inside_line_end", "AT+CSQ", "+CSQ: ", parse_csq, 1500,
	 {send("\r\n" + std::string(83, 'x') + "\r\n+CSQ: 20,99\r\n\r\nOK\r\n")}, -73, " READY", true},
	{"hangup_mid_answer", "AT+CSQ", "+CSQ: ", parse_csq, 5000, {send("\r\n+CSQ: 20,"), hangup()}, -77, " READY",
	 false},
};

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores. The prefix registers these as Pty/Exchange, apart from the plain Exchange tests
// below.
INSTANTIATE_TEST_SUITE_P(Pty, Exchange, ::testing::ValuesIn(exchange_cases),
                         [](const ::testing::TestParamInfo<ExchangeCase> &i) { return std::string(i.param.name); });

TEST(Exchange, StaleInputIsDiscarded)
{
	Modem modem;
	modem_status m = slot_on(modem);
	// The stale signal 5 would give -103, so the -73 expected below can come from the fresh answer
	// alone.
	modem.write_now("\r\n+CSQ: 5,99\r\n\r\nOK\r\n");
	// Without this wait the old text might arrive after at_command has discarded its input, and
	// pass for the answer.
	ASSERT_TRUE(modem.input_waiting());
	modem.play({expect("AT+CSQ"), send("\r\n+CSQ: 20,99\r\n\r\nOK\r\n")});
	quiet_at(m, "AT+CSQ", 1500, "+CSQ: ", parse_csq);
	modem.finish();
	EXPECT_EQ(m.rssi, -73);
	close(m.fd);
}

TEST(Exchange, LateAnswerIsNotCreditedToTheNextCommand)
{
	Modem modem;
	modem_status m = slot_on(modem);
	// The first answer comes 600 ms after its command, which gives up after 200 ms. The value 5
	// therefore lies waiting when the second command starts and has to be thrown away.
	modem.play({expect("AT+CSQ"), pause(600), send("\r\n+CSQ: 5,99\r\n\r\nOK\r\n"), expect("AT+CSQ"),
	            send("\r\n+CSQ: 20,99\r\n\r\nOK\r\n")});
	quiet_at(m, "AT+CSQ", 200, "+CSQ: ", parse_csq);
	EXPECT_EQ(m.rssi, -77);
	ASSERT_TRUE(modem.input_waiting()); // the late answer has come in meanwhile
	quiet_at(m, "AT+CSQ", 1500, "+CSQ: ", parse_csq);
	modem.finish();
	EXPECT_EQ(m.rssi, -73);
	close(m.fd);
}

TEST(Exchange, HangUpWhileIdleClosesThePort)
{
	Modem modem;
	modem_status m = slot_on(modem);
	// No script plays here, so the test still holds the sole master and closing it hangs up the
	// port.
	modem.hangup_now();
	testing::internal::CaptureStderr();
	at_command(m, "AT+CSQ", "OK", 5000, "+CSQ: ", parse_csq);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(m.fd, -1);
	EXPECT_NE(err.find(modem.path), std::string::npos) << err;
	// A closed port is not written to; nothing happens.
	at_command(m, "AT+CSQ", "OK", 5000, "+CSQ: ", parse_csq);
	EXPECT_EQ(m.fd, -1);
	EXPECT_EQ(m.rssi, -77);
}

TEST(Exchange, HangUpEndsTheCycle)
{
	Modem modem;
	modem_status m = slot_on(modem);
	// The port is already open, so the cycle starts with AT+CPIN?. The hang-up during AT+GSN sets
	// fd to -1, which stops the loop in update_modem before the other five questions.
	modem.play({expect("AT+CPIN?"), send("\r\n+CPIN: READY\r\n\r\nOK\r\n"), expect("AT+GSN"), hangup()});
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	update_modem(m);
	std::string out = testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(modem.finish(), (std::vector<std::string>{"AT+CPIN?", "AT+GSN"}));
	EXPECT_EQ(m.fd, -1);
	// No "Checking IMEI" line appears, as the broken-off exchange hands nothing to parse_imei; the
	// closing line is printed even for a cycle cut short.
	EXPECT_EQ(out, "SIM Status:  READY\nFinished updating\n");
}

TEST(Cycle, FirstUseSetsUpAndAsksSevenQuestions)
{
	Modem modem;
	// fd starts at -1, which makes update_modem open the port and send ATE0 and AT+CREG=2 before
	// the questions.
	modem_status m;
	m.port = modem.path;
	m.device = "LTE1";
	m.active = true;
	// The answer to ATE0 still begins with the echoed command, since echo is on until that command
	// takes effect; the later answers come without one.
	modem.play({
		expect("ATE0"), send("ATE0\r\r\nOK\r\n"),
		expect("AT+CREG=2"), send("\r\nOK\r\n"),
		expect("AT+CPIN?"), send("\r\n+CPIN: READY\r\n\r\nOK\r\n"),
		expect("AT+GSN"), send("\r\n866758041234567\r\n\r\nOK\r\n"),
		expect("AT+CSQ"), send("\r\n+CSQ: 24,99\r\n\r\nOK\r\n"),
		expect("AT+CREG?"), send("\r\n+CREG: 2,1,\"1A2B\",\"0C1D2E3\",7\r\n\r\nOK\r\n"),
		expect("AT+COPS?"), send("\r\n+COPS: 0,0,\"Qelm Mobile\",7\r\n\r\nOK\r\n"),
		expect("AT+CGATT?"), send("\r\n+CGATT: 1\r\n\r\nOK\r\n"),
		expect("AT+QNWINFO"), send("\r\n+QNWINFO: \"FDD LTE\",\"22801\",\"LTE BAND 3\",1650\r\n\r\nOK\r\n"),
	});
	testing::internal::CaptureStdout();
	update_modem(m);
	std::string out = testing::internal::GetCapturedStdout();
	modem.finish();
	ASSERT_GE(m.fd, 0);
	// Comparing the whole output fixes the order of the questions as well. The set-up commands
	// have no handler and add no line of their own.
	EXPECT_EQ(out, "Uart Init OK, fd(" + std::to_string(m.fd) + ").\r\n"
	               "SIM Status:  READY\n"
	               "Checking IMEI: 866758041234567\n"
	               "Found new IMEI 866758041234567\n"
	               "RSSI: -65\n"
	               "CREG Response is  2,1,\"1A2B\",\"0C1D2E3\",7\n"
	               "Reg Code: 1\n"
	               "COPS: \"Qelm Mobile\"\n"
	               "Data:  1\n"
	               "Network type:  \"FDD LTE\"\n"
	               "PLMN: \"22801\"\n"
	               "Band: \"LTE BAND 3\"\n"
	               "Finished updating\n");
	EXPECT_EQ(m.sim_status, " READY");
	EXPECT_EQ(m.imei, "866758041234567");
	// Signal 24 gives 2 * 24 - 113 = -65.
	EXPECT_EQ(m.rssi, -65);
	EXPECT_EQ(m.registration, "registered home");
	EXPECT_EQ(m.registration_code, 1);
	EXPECT_EQ(m.roaming, "false");
	EXPECT_EQ(m.plmn_description, "\"Qelm Mobile\"");
	EXPECT_EQ(m.data_connectivity, "connected");
	// The parsers strip neither quotes nor blanks. The space after the colon stays with the first
	// parameter, so net_type starts with one while plmn_code and band do not.
	EXPECT_EQ(m.net_type, " \"FDD LTE\"");
	EXPECT_EQ(m.plmn_code, "\"22801\"");
	EXPECT_EQ(m.band, "\"LTE BAND 3\"");
	close(m.fd);
}

TEST(Cycle, PortMissing)
{
	modem_status m;
	m.port = "/nonexistent/ttyUSB3";
	m.device = "LTE1";
	m.active = true;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	update_modem(m);
	std::string out = testing::internal::GetCapturedStdout();
	std::string err = testing::internal::GetCapturedStderr();
	// A failed open leaves fd at -1, so no question is asked and the next cycle tries the port
	// again.
	EXPECT_EQ(m.fd, -1);
	EXPECT_EQ(out, "Finished updating\n");
	EXPECT_EQ(err, "file open error: No such file or directory\n");
}

TEST(OpenSerialPort, Failures)
{
	struct {
		const char *path;
		int bits, stop;
		char parity;
		const char *message;
	} cases[] = {
		{"/nonexistent/tty", 8, 1, 'N', "file open error: "},
		{"/dev/null", 8, 1, 'N', "SetupSerial 1: "},
		{nullptr, 9, 1, 'N', "Unsupported data size: "},
		{nullptr, 8, 1, 'X', "Unsupported parity: "},
		{nullptr, 8, 3, 'N', "Unsupported stop bits: "},
	};
	Modem modem;
	for (auto &c : cases) {
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		int fd = open_serial_port(c.path ? c.path : modem.path.c_str(), 115200, c.bits, c.stop, c.parity);
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(fd, -1) << c.message;
		// rfind from position 0 tests for a prefix; the rest of the message may vary.
		EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
		EXPECT_EQ(out, "");
	}
}

TEST(OpenSerialPort, Settings)
{
	// A pseudo-terminal keeps 8 bits without parity whatever it is asked
	// for; speed, stop bits and the raw mode are what shows on it.
	struct {
		int speed, bits, stop;
		char parity;
		speed_t want_speed;
		bool cstopb;
	} cases[] = {
		{115200, 8, 1, 'N', B115200, false},
		{9600, 7, 2, 'e', B9600, true},
		{300, 5, 1, 'O', B300, false},
		{57600, 6, 2, 'S', B38400, true}, // not in the table: speed kept; 2 stop bits after space parity
	};
	for (auto &c : cases) {
		Modem modem;
		struct termios before;
		// Terminal settings belong to the terminal and not to a descriptor, so what is set through
		// this one is what open_serial_port finds. Starting at 38400 makes a speed that was left
		// alone recognisable. O_NOCTTY keeps the terminal from becoming the test's controlling
		// one.
		int probe = open(modem.path.c_str(), O_RDWR | O_NOCTTY);
		tcgetattr(probe, &before);
		cfsetispeed(&before, B38400);
		cfsetospeed(&before, B38400);
		tcsetattr(probe, TCSANOW, &before);
		testing::internal::CaptureStdout();
		int fd = open_serial_port(modem.path.c_str(), c.speed, c.bits, c.stop, c.parity);
		std::string out = testing::internal::GetCapturedStdout();
		ASSERT_GE(fd, 0);
		EXPECT_EQ(out, "Uart Init OK, fd(" + std::to_string(fd) + ").\r\n");
		struct termios t;
		ASSERT_EQ(tcgetattr(fd, &t), 0);
		EXPECT_EQ(cfgetospeed(&t), c.want_speed) << c.speed;
		EXPECT_EQ(cfgetispeed(&t), c.want_speed) << c.speed;
		EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb) << c.speed;
		EXPECT_TRUE(t.c_cflag & CREAD);
		EXPECT_TRUE(t.c_cflag & CLOCAL);
		EXPECT_FALSE(t.c_cflag & CRTSCTS);
		EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG));
		EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | ISTRIP | BRKINT));
		EXPECT_FALSE(t.c_oflag & OPOST);
		// VTIME counts tenths of a second: with VMIN 0 a read returns as soon as there is data, or
		// with nothing after one second.
		EXPECT_EQ(t.c_cc[VMIN], 0);
		EXPECT_EQ(t.c_cc[VTIME], 10);
		// The descriptor must be blocking, because with O_NONBLOCK a read would return at once
		// instead of waiting for VTIME.
		EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
		close(fd);
		close(probe);
	}
}

} // namespace
