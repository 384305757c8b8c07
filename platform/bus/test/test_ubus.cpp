// The bus: daemon, client library and the objects of test_objects.h, each
// object server and the daemon in a child process of its own.
#include "server.h"
#include "test_objects.h"
#include "ubus.h"
#include "uloop.h"
#include "wire.h"
#include "../../loop/test/break_epoll.h"
#include "../../loop/test/fork.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

using ubus::Context;

// json-c keeps a JSON null as a null pointer, so both a missing table and a null value come out as
// "null". The plain format has no spaces, which lets tests compare whole strings, and json-c
// writes a slash as \/ there. The text is copied, so it outlives o.
std::string dump(json_object *o)
{
	return o ? json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN) : "null";
}

// The caller owns the returned object and must release it with json_object_put. Text that does not
// parse is recorded as a test failure, but the null is still returned.
json_object *parse(const char *text)
{
	json_object *o = json_tokener_parse(text);
	EXPECT_NE(o, nullptr) << text;
	return o;
}

// calls counts the runs of the reply handler, including one with a null table, while tables holds
// just the tables that came. The two differ when a call ends without data.
struct Reply {
	int status = -1;
	int calls = 0;
	std::vector<std::string> tables;
};

// One call: status, and the reply tables as compact JSON.
Reply call(Context &ctx, const std::string &obj, const std::string &method,
           const char *args = nullptr, int timeout_ms = 5000)
{
	Reply r;
	uint32_t id;
	r.status = ctx.lookup_id(obj, &id);
	// A failed lookup returns its own status with calls still 0, so a caller can tell that no
	// invoke was made.
	if (r.status != ubus::STATUS_OK)
		return r;
	json_object *a = args ? parse(args) : nullptr;
	// The handler writes to the local r by reference, so it must not run once invoke has returned.
	// A reply that comes after a timeout therefore has to be discarded by the client library.
	r.status = ctx.invoke(id, method, a, [&r](int, json_object *t) {
		r.calls++;
		if (t)
			r.tables.push_back(dump(t));
	}, timeout_ms);
	// invoke leaves the caller's reference to the arguments in place, so it is released here.
	// json_object_put accepts the null of a call without arguments.
	json_object_put(a);
	return r;
}

// Gives each test a daemon of its own on a fresh socket, and ctx_ as the test process's connection
// to it. Daemon, object servers and extra callers are all started through spawn(), so that
// TearDown can end them.
class Bus : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The counter separates the tests of one process, and the pid separates test processes
		// that run at the same time.
		static int n = 0;
		path_ = "/tmp/ubus-unit-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".sock";
		daemon_ = spawn([this] { return ubusd::serve(path_.c_str()) == 0 ? 0 : 1; });
		// The daemon needs a moment to start listening, and until then connect fails. With 500
		// tries 10 ms apart the wait is about 5 s at most.
		for (int i = 0; i < 500 && !ctx_; i++) {
			ctx_ = Context::connect(path_.c_str());
			if (!ctx_)
				usleep(10000);
		}
		ASSERT_TRUE(ctx_) << "bus daemon did not come up";
		uloop::init();
	}

	void TearDown() override
	{
		// The connection may be registered with the event loop, so it goes before uloop::done().
		ctx_.reset();
		// Servers and the daemon would run on by themselves, so all are killed first and reaped
		// afterwards. For a child that a test has reaped already, waitpid fails at once.
		for (pid_t pid : children_)
			kill(pid, SIGKILL);
		for (pid_t pid : children_)
			waitpid(pid, nullptr, 0);
		uloop::done();
		// A daemon ended by SIGKILL has no chance to remove its socket file.
		unlink(path_.c_str());
	}

	// Runs fn in a child process, which ends with its result.
	pid_t spawn(std::function<int()> fn)
	{
		// Output still buffered at the fork would exist in both processes and could be printed
		// twice.
		fflush(nullptr);
		pid_t pid = test_fork();
		if (pid == 0) {
			uloop::done(); // the parent's loop is not ours
			// A socket stays open as long as one process holds it. If the child kept a copy of a
			// connection, the daemon would not notice when the parent closes its own. Standard
			// input, output and error are kept for messages.
			for (int fd = 3; fd < 1024; fd++)
				close(fd); // nor its bus connections
			signal(SIGPIPE, SIG_IGN);
			// _exit skips destructors and exit handlers, so the child does not tear down its
			// copies of the parent's test state.
			_exit(fn());
		}
		EXPECT_GT(pid, 0);
		children_.push_back(pid);
		return pid;
	}

	// A child that serves the test objects `names` on its loop; returns once
	// they are on the bus.
	pid_t serve(std::vector<std::string> names)
	{
		std::string path = path_;
		pid_t pid = spawn([path, names] {
			uloop::init();
			auto ctx = Context::connect(path.c_str());
			if (!ctx)
				return 2;
			ctx->add_uloop();
			// add_object takes a reference to the element and fills in its id. A list keeps its
			// elements in place while more are added, where a vector could move them.
			std::list<ubus::Object> objs;
			for (const std::string &n : names) {
				objs.push_back(ubus::Object{n, "", test_objects::methods(), 0});
				if (ctx->add_object(objs.back()) != ubus::STATUS_OK)
					return 3;
			}
			uloop::run();
			return 0;
		});
		// Asks the daemon through ctx_ until each name shows up. A test can call the objects right
		// after serve() without a race against the child's start.
		for (const std::string &n : names)
			EXPECT_TRUE(wait_object(n, true)) << n;
		return pid;
	}

	// A client of the daemon on a plain socket, for frames that the library
	// would not send; -1 when it cannot connect.
	int raw_client()
	{
		int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		struct sockaddr_un sa = {};
		sa.sun_family = AF_UNIX;
		strcpy(sa.sun_path, path_.c_str());
		if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0) {
			close(fd);
			return -1;
		}
		return fd;
	}

	// Polls for about 5 s (500 times 10 ms). With present false, any status but STATUS_OK counts
	// as gone, so a lost connection satisfies it too.
	bool wait_object(const std::string &name, bool present)
	{
		for (int i = 0; i < 500; i++) {
			int st = ctx_->lookup_id(name, nullptr);
			if ((st == ubus::STATUS_OK) == present)
				return true;
			usleep(10000);
		}
		return false;
	}

	// Runs the loop until `done` holds or 5 s have passed.
	void run_until(std::function<bool()> done)
	{
		// Polls the condition by arming itself again every 5 ms, starting at once, so that a
		// condition that already holds ends the loop quickly.
		uloop::Timeout check([&](uloop::Timeout &t) {
			if (done())
				uloop::end();
			else
				t.set(5);
		});
		// Reaching the limit is not reported. Tests have to check their condition again after
		// run_until returns.
		uloop::Timeout limit([](uloop::Timeout &) { uloop::end(); });
		check.set(0);
		limit.set(5000);
		uloop::run();
	}

	std::string path_;
	// The daemon's pid is also the first entry of children_. It is kept apart for the tests that
	// kill the daemon while they run.
	pid_t daemon_ = 0;
	std::vector<pid_t> children_;
	std::unique_ptr<Context> ctx_;
};

struct CallCase {
	const char *name;
	const char *method;
	const char *args;
	int status;
	std::vector<std::string> tables; // empty: the handler gets one null
};

class Calls : public Bus, public ::testing::WithParamInterface<CallCase> {};

TEST_P(Calls, StatusAndReplyTables)
{
	const CallCase &c = GetParam();
	serve({"test"});
	Reply r = call(*ctx_, "test", c.method, c.args);
	EXPECT_EQ(r.status, c.status);
	EXPECT_EQ(r.tables, c.tables);
	// A call without tables still runs the handler once, with null. For "two" the count is 2, and
	// for "fail" it is 1 with an empty table list.
	EXPECT_EQ(r.calls, c.tables.empty() ? 1 : int(c.tables.size()));
}

// The echo case sends "a/b" and expects "a\/b", because dump() escapes the slash; the value itself
// is unchanged. The string "123" must stay a string and not turn into a number. Status 6 in the
// "fail" case is the handler's own return value passed through to the caller.
INSTANTIATE_TEST_SUITE_P(Bus, Calls, ::testing::Values(
	CallCase{"echo_keeps_types", "echo",
		R"({"s":"123","i":-7,"b":true,"d":[1,"x",{"n":null}],"o":{"k":"a/b\"c"}})", 0,
		{R"({"s":"123","i":-7,"b":true,"d":[1,"x",{"n":null}],"o":{"k":"a\/b\"c"}})"}},
	CallCase{"no_arguments_is_empty_table", "echo", nullptr, 0, {"{}"}},
	CallCase{"message_string", "message", R"({"text":"[ { \"imei\": \"1\" } ]"})", 0,
		{R"({"message":"[ { \"imei\": \"1\" } ]"})"}},
	CallCase{"two_tables_in_order", "two", nullptr, 0, {R"({"n":1})", R"({"n":2})"}},
	CallCase{"handler_status_without_table", "fail", R"({"status":6})", 6, {}},
	CallCase{"unknown_method", "nosuch", nullptr, ubus::STATUS_METHOD_NOT_FOUND, {}}),
	[](const ::testing::TestParamInfo<CallCase> &i) { return std::string(i.param.name); });

TEST_F(Bus, LookupAndInvokeOfMissingObjects)
{
	// The preset 77 shows that a failed lookup leaves the caller's id untouched.
	uint32_t id = 77;
	EXPECT_EQ(ctx_->lookup_id("cellular", &id), ubus::STATUS_NOT_FOUND);
	EXPECT_EQ(id, 77u);
	EXPECT_EQ(ctx_->invoke(123456, "status", nullptr, {}, 1000), ubus::STATUS_NOT_FOUND);
	serve({"a.b", "a.c", "b"});
	std::vector<ubus::ObjectInfo> objs;
	ASSERT_EQ(ctx_->lookup("a.*", &objs), ubus::STATUS_OK);
	ASSERT_EQ(objs.size(), 2u);
	EXPECT_EQ(objs[0].path, "a.b");
	EXPECT_EQ(objs[1].path, "a.c");
	EXPECT_EQ(objs[0].methods.size(), test_objects::methods().size());
	EXPECT_EQ(objs[0].methods[0], "echo");
	EXPECT_EQ(ctx_->lookup("x*", &objs), ubus::STATUS_NOT_FOUND);
	// An empty path matches all objects. The size must be 3 and not 5, so the two results of the
	// "a.*" lookup must not linger in the vector.
	ASSERT_EQ(ctx_->lookup("", &objs), ubus::STATUS_OK);
	EXPECT_EQ(objs.size(), 3u);
}

TEST_F(Bus, AddObjectRefusesTakenNameAndRemoveObject)
{
	serve({"test"});
	// The name is held by another process, so the refusal has to come from the daemon, which knows
	// the objects of all clients.
	ubus::Object dup{"test", "", {}, 0};
	EXPECT_EQ(ctx_->add_object(dup), ubus::STATUS_INVALID_ARGUMENT);
	ubus::Object mine{"mine", "", {{"m", [](Context &, ubus::Request &, json_object *) { return 0; }}}, 0};
	ASSERT_EQ(ctx_->add_object(mine), ubus::STATUS_OK);
	// add_object writes the id given by the daemon into the object, and a lookup by name must
	// return the same one.
	EXPECT_NE(mine.id, 0u);
	uint32_t id = 0;
	ASSERT_EQ(ctx_->lookup_id("mine", &id), ubus::STATUS_OK);
	EXPECT_EQ(id, mine.id);
	EXPECT_EQ(ctx_->remove_object(mine), ubus::STATUS_OK);
	EXPECT_EQ(ctx_->lookup_id("mine", &id), ubus::STATUS_NOT_FOUND);
}

TEST_F(Bus, LateReplyIsDroppedNotHandedToTheNextCall)
{
	serve({"test"});
	// The object sleeps 400 ms but the caller gives up after 100 ms, so the answer is sent about
	// 300 ms after the call has ended.
	Reply slow = call(*ctx_, "test", "sleep", R"({"ms":400,"tag":"late"})", 100);
	EXPECT_EQ(slow.status, ubus::STATUS_TIMEOUT);
	EXPECT_EQ(slow.calls, 0);
	// The late reply arrives while this call waits; this call gets its own.
	Reply next = call(*ctx_, "test", "echo", R"({"tag":"mine"})", 5000);
	EXPECT_EQ(next.status, 0);
	EXPECT_EQ(next.tables, std::vector<std::string>{R"({"tag":"mine"})"});
	// The tag in the list proves that the sleep call was really served, so a late reply did exist
	// and was dropped.
	Reply seen = call(*ctx_, "test", "calls");
	EXPECT_EQ(seen.tables, std::vector<std::string>{R"({"tags":["late"]})"});
}

TEST_F(Bus, SlowObjectAnswersStaleQueueInOrderWithoutBlockingOthers)
{
	serve({"slow"});
	serve({"quick"});
	// Each caller has a connection of its own, so the stale calls come from three different
	// clients.
	std::vector<std::unique_ptr<Context>> callers;
	for (int i = 0; i < 3; i++) {
		callers.push_back(Context::connect(path_.c_str()));
		ASSERT_TRUE(callers.back());
	}
	// The callers give up after about 150 ms in total, while the object has 3 times 300 ms of
	// sleeping to do. Roughly 750 ms of work is still queued when the loop ends.
	for (int i = 0; i < 3; i++) {
		std::string args = R"({"ms":300,"tag":)" + std::to_string(i) + "}";
		EXPECT_EQ(call(*callers[size_t(i)], "slow", "sleep", args.c_str(), 50).status,
		          ubus::STATUS_TIMEOUT);
	}
	// The slow object is still busy; another object answers meanwhile.
	Reply q = call(*ctx_, "quick", "echo", R"({"x":1})", 5000);
	EXPECT_EQ(q.status, 0);
	EXPECT_EQ(q.tables, std::vector<std::string>{R"({"x":1})"});
	// Once the stale calls are served, in order, this one is answered.
	Reply seen = call(*ctx_, "slow", "calls", nullptr, 10000);
	EXPECT_EQ(seen.status, 0);
	EXPECT_EQ(seen.tables, std::vector<std::string>{R"({"tags":[0,1,2]})"});
}

TEST_F(Bus, ClientThatDiesLosesItsObjectsAndItsCallsEndWithAnError)
{
	pid_t pid = serve({"test", "other"});
	// The method ends the process without an answer. The caller must get STATUS_NO_DATA from the
	// lost connection instead of waiting for its timeout.
	EXPECT_EQ(call(*ctx_, "test", "exit").status, ubus::STATUS_NO_DATA);
	// One process served both objects, so both names must vanish. The daemon learns of the death
	// through the closed socket, which is why this is polled.
	EXPECT_TRUE(wait_object("test", false));
	EXPECT_TRUE(wait_object("other", false));
	waitpid(pid, nullptr, 0);
	// The name is free again.
	serve({"test"});
	EXPECT_EQ(call(*ctx_, "test", "echo", R"({"a":1})").status, 0);
}

TEST_F(Bus, EventsReachMatchingPatterns)
{
	std::map<std::string, std::vector<std::string>> got;
	for (const char *p : {"config.*", "*", "network.interface"}) {
		std::string pat = p;
		ASSERT_EQ(ctx_->register_event_handler(pat, [&got, pat](Context &, const std::string &type,
		                                                         json_object *data) {
			got[pat].push_back(type + " " + dump(data));
		}), 0);
	}
	// An empty pattern is refused, unlike an empty path in a lookup, which means all objects.
	EXPECT_EQ(ctx_->register_event_handler("", {}), ubus::STATUS_INVALID_ARGUMENT);
	auto sender = Context::connect(path_.c_str());
	ASSERT_TRUE(sender);
	json_object *d = parse(R"({"package":"network"})");
	EXPECT_EQ(sender->send_event("config.change", d), 0);
	EXPECT_EQ(sender->send_event("network.interface", nullptr), 0);
	// "configx" lacks the dot of "config.*", so it must reach just the "*" handler.
	EXPECT_EQ(sender->send_event("configx", d), 0);
	EXPECT_EQ(sender->send_event("last", d), 0);
	json_object_put(d);
	// The four events were sent before the connection joined the loop. They wait until the loop
	// runs, and the handlers are called from there.
	ctx_->add_uloop();
	// "*" matches all four events and "last" is sent at the end, so once four have come, the lists
	// of the other patterns are complete as well.
	run_until([&] { return got["*"].size() >= 4; });
	EXPECT_EQ(got["config.*"], std::vector<std::string>{R"(config.change {"package":"network"})"});
	EXPECT_EQ(got["network.interface"], std::vector<std::string>{"network.interface {}"});
	EXPECT_EQ(got["*"], (std::vector<std::string>{R"(config.change {"package":"network"})",
	                                             "network.interface {}",
	                                             R"(configx {"package":"network"})",
	                                             R"(last {"package":"network"})"}));
}

TEST_F(Bus, RequestsWaitForTheLoopWhileAnInvokeIsRunning)
{
	serve({"slow"});
	bool in_invoke = false, served_inside = false;
	int served = 0;
	ubus::Object mine{"mine", "", {{"ping", [&](Context &, ubus::Request &req, json_object *) {
		// Remembers whether any run of the handler fell inside the invoke below, even if later
		// runs did not.
		served_inside = served_inside || in_invoke;
		served++;
		json_object *t = parse(R"({"pong":true})");
		req.reply(t);
		json_object_put(t);
		return 0;
	}}}, 0};
	ASSERT_EQ(ctx_->add_object(mine), 0);
	std::string path = path_;
	pid_t caller = spawn([path] {
		auto c = Context::connect(path.c_str());
		usleep(100000); // while the parent waits in its invoke
		return c && call(*c, "mine", "ping", nullptr, 5000).status == 0 ? 0 : 1;
	});
	in_invoke = true;
	// The ping is sent after about 100 ms and the invoke lasts 400 ms, so the request arrives in
	// the middle of it. It must be kept and not served, since a handler running inside an invoke
	// would surprise the code that waits there.
	EXPECT_EQ(call(*ctx_, "slow", "sleep", R"({"ms":400,"tag":1})", 5000).status, 0);
	in_invoke = false;
	EXPECT_EQ(served, 0);
	ctx_->add_uloop();
	run_until([&] { return served > 0; });
	EXPECT_EQ(served, 1);
	EXPECT_FALSE(served_inside);
	int st = -1;
	waitpid(caller, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST_F(Bus, DeferredRequestIsAnsweredLaterWhileOthersAreServed)
{
	std::vector<std::unique_ptr<ubus::DeferredRequest>> open;
	int pings = 0;
	ubus::Object mine{"mine", "", {
		{"later", [&](Context &, ubus::Request &req, json_object *) {
			// defer() moves the request out of the handler, which may then return while the call
			// stays open. From then on the handler's return value has no effect, and a second
			// defer() gives null.
			open.push_back(req.defer());
			EXPECT_FALSE(req.defer()); // once only
			return ubus::STATUS_UNKNOWN_ERROR; // not used
		}},
		{"ping", [&](Context &, ubus::Request &, json_object *) {
			pings++;
			return ubus::STATUS_OK;
		}},
	}, 0};
	ASSERT_EQ(ctx_->add_object(mine), 0);
	std::string path = path_;
	// Two deferred calls, then a ping that is served before either ends.
	pid_t caller = spawn([path] {
		auto c = Context::connect(path.c_str());
		if (!c)
			return 1;
		Reply done = call(*c, "mine", "later", nullptr, 5000);
		if (done.status != ubus::STATUS_NOT_FOUND || done.tables != std::vector<std::string>{R"({"n":1})"})
			return 2;
		Reply dropped = call(*c, "mine", "later", nullptr, 5000);
		return dropped.status == ubus::STATUS_UNKNOWN_ERROR && dropped.tables.empty() ? 0 : 3;
	});
	pid_t pinger = spawn([path] {
		auto c = Context::connect(path.c_str());
		return c && call(*c, "mine", "ping", nullptr, 5000).status == 0 ? 0 : 1;
	});
	ctx_->add_uloop();
	// The caller is blocked in its first "later" call, so exactly one request is open. A served
	// ping shows that the open request does not hold up others.
	run_until([&] { return open.size() == 1 && pings == 1; });
	ASSERT_EQ(open.size(), 1u);
	ASSERT_TRUE(open[0]);
	json_object *t = parse(R"({"n":1})");
	EXPECT_EQ(open[0]->reply(t), 0);
	json_object_put(t);
	// STATUS_NOT_FOUND differs from what the handler returned, so the caller can tell which status
	// reached it.
	open[0]->finish(ubus::STATUS_NOT_FOUND);
	EXPECT_NE(open[0]->reply(t = parse("{}")), 0); // ended
	json_object_put(t);
	run_until([&] { return open.size() == 2; });
	ASSERT_EQ(open.size(), 2u);
	open[1].reset(); // unfinished: the call ends with an error
	// The loop is not running here, so the answer caused by the reset must go out without it. Exit
	// status 1 means no connection; for the caller, 2 and 3 mean a wrong result of the first or
	// second call.
	for (pid_t p : {caller, pinger}) {
		int st = -1;
		waitpid(p, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
	}
}

TEST_F(Bus, LostConnectionEndsTheLoopByDefault)
{
	ctx_->add_uloop();
	uloop::Timeout kill_daemon([this](uloop::Timeout &) { kill(daemon_, SIGKILL); });
	uloop::Timeout limit([](uloop::Timeout &) { uloop::end(); });
	bool limit_hit = false;
	// Replaces the handler given at construction, so that a loop ended by the time limit can be
	// told from one ended by the lost connection.
	limit.set_handler([&](uloop::Timeout &) {
		limit_hit = true;
		uloop::end();
	});
	kill_daemon.set(20);
	limit.set(5000);
	EXPECT_EQ(uloop::run(), 0);
	EXPECT_FALSE(limit_hit);
	// The loss is remembered: later calls fail with this status instead of waiting for an answer.
	EXPECT_EQ(ctx_->lookup_id("x", nullptr), ubus::STATUS_CONNECTION_FAILED);
	EXPECT_EQ(call(*ctx_, "x", "y").status, ubus::STATUS_CONNECTION_FAILED);
}

TEST_F(Bus, ConnectFailsWithoutDaemon)
{
	EXPECT_EQ(Context::connect("/tmp/ubus-unit-nonexistent.sock"), nullptr);
}

TEST_F(Bus, AddUloopReportsWhyTheConnectionCannotBeServed)
{
	EXPECT_EQ(ctx_->add_uloop(), ubus::STATUS_OK);
	// A socket that the event loop refuses to watch (a regular file in its
	// place).
	auto refused = Context::connect(path_.c_str());
	ASSERT_TRUE(refused);
	char file[] = "/tmp/ubus-unit-file-XXXXXX";
	int f = mkstemp(file);
	ASSERT_GE(f, 0);
	unlink(file);
	// Puts the file under the descriptor number that the connection still uses. epoll refuses
	// regular files, so adding it to the loop fails although the connection itself has noticed
	// nothing.
	ASSERT_EQ(dup2(f, refused->fd()), refused->fd());
	close(f);
	EXPECT_EQ(refused->add_uloop(), ubus::STATUS_UNKNOWN_ERROR);
	// A connection that is lost already.
	kill(daemon_, SIGKILL);
	// This call makes the client notice that the daemon is gone, so that add_uloop then finds the
	// connection already marked as lost.
	EXPECT_EQ(ctx_->lookup_id("x", nullptr), ubus::STATUS_CONNECTION_FAILED);
	EXPECT_EQ(ctx_->add_uloop(), ubus::STATUS_CONNECTION_FAILED);
}

// The daemon in a child process whose event loop is made to fail: before
// it starts (its listening socket cannot be watched) or while it serves.
// It returns -1 with a message and leaves no socket behind.
struct DaemonFailure {
	const char *name;
	bool while_serving;
	const char *message;
};

class DaemonFails : public ::testing::TestWithParam<DaemonFailure> {};

TEST_P(DaemonFails, ServeReturnsMinusOne)
{
	const DaemonFailure &c = GetParam();
	std::string path = "/tmp/ubus-unit-" + std::to_string(getpid()) + "-" + c.name + ".sock";
	int err[2];
	ASSERT_EQ(pipe(err), 0);
	fflush(nullptr);
	pid_t pid = test_fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		uloop::done(); // the parent's loop is not ours
		// The daemon's messages on standard error go into the pipe, where the parent reads them.
		dup2(err[1], 2);
		close(err[0]);
		if (uloop::init() != 0)
			_exit(2);
		// A timer armed before serve() runs on its loop.
		uloop::Timeout breaker([](uloop::Timeout &) {
			if (!break_loop_epoll())
				_exit(3);
		});
		// A timer of 0 ms fires once serve() runs the loop, so the listener is already being
		// watched when epoll breaks. Otherwise epoll is broken first and watching the listener
		// fails.
		if (c.while_serving)
			breaker.set(0);
		else if (!break_loop_epoll())
			_exit(3);
		int r = ubusd::serve(path.c_str());
		// Status 0 needs both a result of -1 and no socket file. Status 2 means that the loop
		// could not be set up, and 3 that it could not be broken.
		_exit(r == -1 ? (access(path.c_str(), F_OK) == 0 ? 4 : 0) : 1);
	}
	// The read loop below ends when no write end is left open, so the parent must close its own.
	// The child's closes when it exits.
	close(err[1]);
	std::string text;
	char buf[256];
	for (ssize_t n; (n = read(err[0], buf, sizeof(buf))) > 0;)
		text.append(buf, size_t(n));
	close(err[0]);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0) << "1: serve() returned 0, 4: the socket stayed";
	// Compares just the start, because the text of the first case goes on with a path that
	// contains the pid.
	EXPECT_EQ(text.compare(0, strlen(c.message), c.message), 0) << text;
	unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Bus, DaemonFails, ::testing::Values(
	DaemonFailure{"listener_not_watched", false, "ubusd: cannot watch the socket /tmp/ubus-unit-"},
	DaemonFailure{"loop_fails_while_serving", true, "ubusd: event loop failed: Invalid argument\n"}),
	[](const ::testing::TestParamInfo<DaemonFailure> &i) { return std::string(i.param.name); });

// Raw frames from a misbehaving client: it is dropped, others go on.
struct BadFrame {
	const char *name;
	std::string bytes;
};

class Malformed : public Bus, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(Malformed, ClientIsDroppedAndTheDaemonServesOthers)
{
	serve({"test"});
	int fd = raw_client();
	ASSERT_GE(fd, 0);
	const std::string &b = GetParam().bytes;
	ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size()));
	char c;
	// A result of 0 means that the other side closed the connection in order; the call blocks
	// until that happens or data arrives.
	EXPECT_EQ(recv(fd, &c, 1, 0), 0); // the daemon hung up
	close(fd);
	EXPECT_EQ(call(*ctx_, "test", "echo", R"({"ok":1})").status, 0);
}

// A frame is a four-byte length, highest byte first, followed by the text. "hello" gets the bytes
// 0, 0, 0, 5, and a text of 300 bytes gets 0, 0, 1, 44.
std::string frame(const std::string &text)
{
	uint32_t n = uint32_t(text.size());
	std::string h{char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
	return h + text;
}

// The oversized case announces 4294967295 bytes but sends two, so it must be refused from the
// length alone. The "trailing_garbage" case has a correct length and a complete object, with one
// character too many inside the frame.
INSTANTIATE_TEST_SUITE_P(Bus, Malformed, ::testing::Values(
	BadFrame{"oversized_length", std::string("\xff\xff\xff\xff", 4) + "{}"},
	BadFrame{"zero_length", std::string(4, '\0')},
	BadFrame{"not_json", frame("hello")},
	BadFrame{"trailing_garbage", frame(R"({"op":"send","type":"x"}x)")},
	BadFrame{"not_an_object", frame("[1,2]")},
	BadFrame{"no_op", frame(R"({"seq":1})")},
	BadFrame{"command_without_seq", frame(R"({"op":"lookup","path":""})")}),
	[](const ::testing::TestParamInfo<BadFrame> &i) { return std::string(i.param.name); });

// Commands written as raw frames, each checked against its operation's
// fields: the daemon's answer to seq 1, no answer, or a dropped client.
constexpr int NO_ANSWER = -1, DROPPED = -2;

struct RawCase {
	const char *name;
	const char *message;
	int answer; // a status, NO_ANSWER or DROPPED
};

class RawCommands : public Bus, public ::testing::WithParamInterface<RawCase> {};

TEST_P(RawCommands, AnswerFollowsTheFields)
{
	serve({"test"});
	int fd = raw_client();
	ASSERT_GE(fd, 0);
	// A good command after it: its answer comes first when the raw one gets none.
	std::string out = frame(GetParam().message) + frame(R"({"op":"lookup","seq":99,"path":"test"})");
	ASSERT_EQ(send(fd, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
	std::string in;
	size_t off = 0;
	// Stays in place when the daemon hangs up before a whole frame has come.
	int answer = DROPPED;
	for (;;) {
		json_object *m = nullptr;
		int r = ubus::wire::decode(in, off, &m);
		ASSERT_GE(r, 0);
		// 0 means that no whole frame has been received yet, so more bytes are read and decoding
		// is tried again.
		if (r == 0) {
			char buf[4096];
			ssize_t n = recv(fd, buf, sizeof(buf), 0);
			if (n <= 0)
				break; // hung up
			in.append(buf, size_t(n));
			continue;
		}
		ubus::wire::Message a;
		ubus::wire::parse_message(m, a);
		// Just the first answer counts. Sequence number 99 belongs to the lookup, so the raw
		// command got none. The default -100 matches no expected value, so an answer without a
		// status fails the test.
		answer = a.uint32(ubus::wire::F_SEQ) == 1 ? int(a.integer(ubus::wire::F_STATUS, -100)) : NO_ANSWER;
		json_object_put(m);
		break;
	}
	close(fd);
	EXPECT_EQ(answer, GetParam().answer);
	EXPECT_EQ(call(*ctx_, "test", "echo", R"({"ok":1})").status, 0);
}

// An unknown operation with a sequence number gets an error status, but without one there is
// nothing to address the answer to and the client is dropped. 4294967296 is one more than 32 bits
// can hold. A "send" gets no answer even when its fields are wrong or it carries a sequence
// number.
INSTANTIATE_TEST_SUITE_P(Bus, RawCommands, ::testing::Values(
	RawCase{"add", R"({"op":"add","seq":1,"name":"x","methods":["m"]})", ubus::STATUS_OK},
	RawCase{"add_type_not_text", R"({"op":"add","seq":1,"name":"x","type":7,"methods":["m"]})", ubus::STATUS_OK},
	RawCase{"add_without_name", R"({"op":"add","seq":1,"methods":[]})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"add_empty_name", R"({"op":"add","seq":1,"name":"","methods":[]})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"add_methods_not_list", R"({"op":"add","seq":1,"name":"x","methods":"m"})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"add_method_not_text", R"({"op":"add","seq":1,"name":"x","methods":[1]})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"add_taken_name", R"({"op":"add","seq":1,"name":"test","methods":[]})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"remove_id_not_number", R"({"op":"remove","seq":1,"id":"3"})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"remove_unknown_id", R"({"op":"remove","seq":1,"id":99999})", ubus::STATUS_NOT_FOUND},
	RawCase{"lookup_path_not_text_is_all", R"({"op":"lookup","seq":1,"path":5})", ubus::STATUS_OK},
	RawCase{"lookup_nothing_found", R"({"op":"lookup","seq":1,"path":"nosuch"})", ubus::STATUS_NOT_FOUND},
	RawCase{"invoke_unknown_id", R"({"op":"invoke","seq":1,"id":99999,"method":"echo","args":{}})",
	        ubus::STATUS_NOT_FOUND},
	RawCase{"invoke_without_id", R"({"op":"invoke","seq":1,"method":"echo","args":{}})",
	        ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"invoke_negative_id", R"({"op":"invoke","seq":1,"id":-1,"method":"echo","args":{}})",
	        ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"invoke_args_not_object", R"({"op":"invoke","seq":1,"id":1,"method":"echo","args":[]})",
	        ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"invoke_without_method", R"({"op":"invoke","seq":1,"id":1,"args":{}})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"listen", R"({"op":"listen","seq":1,"pattern":"x.*"})", ubus::STATUS_OK},
	RawCase{"listen_empty_pattern", R"({"op":"listen","seq":1,"pattern":""})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"listen_without_pattern", R"({"op":"listen","seq":1})", ubus::STATUS_INVALID_ARGUMENT},
	RawCase{"unknown_operation", R"({"op":"frob","seq":1})", ubus::STATUS_INVALID_COMMAND},
	RawCase{"daemons_own_operation", R"({"op":"event","seq":1,"type":"x","data":{}})", ubus::STATUS_INVALID_COMMAND},
	RawCase{"unknown_operation_without_seq", R"({"op":"frob"})", DROPPED},
	RawCase{"seq_not_number", R"({"op":"listen","seq":"1","pattern":"x"})", DROPPED},
	RawCase{"seq_out_of_range", R"({"op":"listen","seq":4294967296,"pattern":"x"})", DROPPED},
	RawCase{"send", R"({"op":"send","type":"x","data":5})", NO_ANSWER},
	RawCase{"send_with_seq", R"({"op":"send","seq":1,"type":"x"})", NO_ANSWER},
	RawCase{"send_empty_type", R"({"op":"send","type":""})", NO_ANSWER},
	RawCase{"reply_to_no_call", R"({"op":"reply","req":5,"data":{}})", NO_ANSWER},
	RawCase{"done_req_not_number", R"({"op":"done","req":"x","status":0})", NO_ANSWER}),
	[](const ::testing::TestParamInfo<RawCase> &i) { return std::string(i.param.name); });

TEST_F(Bus, OversizedArgumentsAreRefusedAndTheConnectionStays)
{
	serve({"test"});
	json_object *a = json_object_new_object();
	// The value alone has the size of a whole frame, so with its key and the fields around it the
	// message is certainly too long.
	json_object_object_add(a, "big", json_object_new_string(std::string(ubus::wire::MAX_FRAME, 'x').c_str()));
	uint32_t id;
	ASSERT_EQ(ctx_->lookup_id("test", &id), 0);
	EXPECT_EQ(ctx_->invoke(id, "echo", a, {}, 5000), ubus::STATUS_INVALID_ARGUMENT);
	json_object_put(a);
	// Just under the limit passes through both ways.
	std::string text(ubus::wire::MAX_FRAME - 200, 'y');
	json_object *b = json_object_new_object();
	json_object_object_add(b, "text", json_object_new_string(text.c_str()));
	std::string got;
	EXPECT_EQ(ctx_->invoke(id, "message", b, [&](int, json_object *t) {
		json_object *m;
		if (t && json_object_object_get_ex(t, "message", &m))
			got = json_object_get_string(m);
	}, 5000), 0);
	json_object_put(b);
	EXPECT_EQ(got, text);
	EXPECT_EQ(call(*ctx_, "test", "echo", R"({"after":1})").status, 0);
}

// The daemon's answer to add and the first request for the new object can
// come in one read; the request must still be served from the loop, though
// the descriptor has nothing more to read.
TEST(BusClient, RequestReadWithAnAnswerIsServedFromTheLoop)
{
	std::string path = "/tmp/ubus-unit-" + std::to_string(getpid()) + "-scripted.sock";
	unlink(path.c_str());
	int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	strcpy(sa.sun_path, path.c_str());
	ASSERT_EQ(bind(lfd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)), 0);
	// With a backlog the kernel completes the client's connect before accept is called, so one
	// process can play both sides without a fork.
	ASSERT_EQ(listen(lfd, 1), 0);
	uloop::init();
	auto ctx = Context::connect(path.c_str());
	ASSERT_TRUE(ctx);
	int peer = accept(lfd, nullptr, nullptr);
	ASSERT_GE(peer, 0);
	// Prepares the answer to the client's first command, which carries sequence number 1, before
	// that command is sent. The id 7 here must match the one in the request that follows.
	json_object *st = parse(R"({"op":"status","seq":1,"status":0,"id":7})");
	json_object *rq = parse(R"({"op":"request","req":1,"id":7,"method":"echo","args":{"a":1}})");
	std::string both = ubus::wire::encode(st) + ubus::wire::encode(rq);
	json_object_put(st);
	json_object_put(rq);
	// Both frames lie in the socket before add_object reads its answer, so that one read can take
	// them together.
	ASSERT_EQ(send(peer, both.data(), both.size(), 0), ssize_t(both.size()));

	std::string got;
	ubus::Object obj{"scripted", "", {{"echo", [&](Context &, ubus::Request &, json_object *a) {
		got = dump(a);
		uloop::end();
		return ubus::STATUS_OK;
	}}}, 0};
	ctx->add_uloop();
	ASSERT_EQ(ctx->add_object(obj), ubus::STATUS_OK);
	EXPECT_EQ(obj.id, 7u);
	// If the request were left in the client's buffer, the socket would not wake the loop. This
	// limit then ends it after 2 s, and got stays empty.
	uloop::Timeout limit([](uloop::Timeout &) { uloop::end(); });
	limit.set(2000);
	uloop::run();
	EXPECT_EQ(got, R"({"a":1})");
	ctx.reset();
	close(peer);
	close(lfd);
	uloop::done();
	unlink(path.c_str());
}

TEST(BusStatus, Texts)
{
	const char *texts[] = {"Success", "Invalid command", "Invalid argument", "Method not found",
	                       "Not found", "No response", "Permission denied", "Request timed out",
	                       "Operation not supported", "Unknown error", "Connection failed"};
	// The status is the index into texts, so the eleven entries cover 0 to 10. A new status at the
	// end needs its text here too, or the loop would run past the array.
	for (int i = 0; i <= ubus::STATUS_CONNECTION_FAILED; i++)
		EXPECT_STREQ(ubus::strerror(i), texts[i]);
	// 11 and -1 lie just outside the known range on either side and must give the general text.
	EXPECT_STREQ(ubus::strerror(11), "Unknown error");
	EXPECT_STREQ(ubus::strerror(-1), "Unknown error");
	EXPECT_STREQ(ubus::DEFAULT_SOCKET, "/var/run/ubus.sock");
}

} // namespace
