// The bus daemon. It never blocks on a client: sockets are non-blocking,
// each client has an output queue, and a call is only passed on to the
// object's owner; its answer comes back later as the owner's messages.
#include "server.h"

#include "json_ref.h"
#include "ubus.h"
#include "uloop.h"
#include "wire.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ubusd {

namespace {

using namespace ubus;

// A client whose unsent output grows beyond this is not reading: drop it.
constexpr size_t MAX_QUEUED = 64u << 20;

using wire::Message;

// One connection. Pending calls and the watcher's callback refer to it by `id`, not by pointer, so
// one that comes too late finds no client instead of a freed record.
struct Client {
	uint32_t id = 0;
	int fd = -1;
	// Set by drop(). From then on fd is -1 and the watcher is gone, but the record stays in
	// clients_ until reap(), so a reference held further up the call stack remains valid.
	bool dead = false;
	std::unique_ptr<uloop::Fd> watcher;
	// Received bytes; those before in_off are already decoded. A frame can arrive in pieces, and
	// its first part waits here for the next read.
	std::string in;
	size_t in_off = 0;
	std::deque<std::string> out;
	size_t out_off = 0;   // sent bytes of out.front()
	size_t out_bytes = 0; // unsent bytes in total
	// Whether the watcher is registered for WRITE, so that flush() touches the registration only
	// when this has to change.
	bool want_write = false;
	std::set<uint32_t> objects;
	std::vector<std::string> patterns;
};

// A published object. Its id is also held in by_path_ under `path` and in the owner's
// Client::objects; the three have to be changed together.
struct ObjectEntry {
	uint32_t id = 0;
	std::string path;
	std::string type;
	std::vector<std::string> methods;
	uint32_t owner = 0;
};

// A call passed on to an object's owner and not ended yet, keyed in pending_ by the daemon's own
// request number. It records the owner but not the object, so removing the object leaves the call
// open and its owner can still answer. `expiry` stays null for a call without a time limit.
struct Pending {
	uint32_t caller = 0;
	uint32_t caller_seq = 0;
	uint32_t owner = 0;
	std::unique_ptr<uloop::Timeout> expiry;
};

class Server {
public:
	int start(const char *path);
	void stop();

private:
	void accept_clients();
	void on_client(uint32_t id, unsigned events);
	void handle(Client &c, json_object *msg);
	void drop(Client &c);
	void reap();
	void queue(Client &c, const std::string &frame);
	void queue(uint32_t client, json_object *msg);
	void flush(Client &c);
	void status(Client &c, uint32_t seq, int st, json_object *extra = nullptr);
	void event(const std::string &type, json_object *data);
	void finish(uint32_t req, int st);
	uint32_t new_object_id();

	// The operations clients send; `seq` is 0 for those not answered.
	void cmd_add(Client &c, uint32_t seq, const Message &m);
	void cmd_remove(Client &c, uint32_t seq, const Message &m);
	void cmd_lookup(Client &c, uint32_t seq, const Message &m);
	void cmd_invoke(Client &c, uint32_t seq, const Message &m);
	void cmd_listen(Client &c, uint32_t seq, const Message &m);
	void cmd_send(Client &c, uint32_t seq, const Message &m);
	void cmd_reply(Client &c, uint32_t seq, const Message &m);
	void cmd_done(Client &c, uint32_t seq, const Message &m);
	// The result points into pending_ and is valid only until that call is finished.
	Pending *owned_call(Client &c, const Message &m);
	void remove_object(uint32_t id);

	struct Command {
		wire::Op op;
		bool answered; // carries a sequence number and gets a status back
		void (Server::*run)(Client &, uint32_t seq, const Message &);
	};
	static const Command commands[];

	std::string path_;
	int listen_fd_ = -1;
	std::unique_ptr<uloop::Fd> listener_;
	std::map<uint32_t, std::unique_ptr<Client>> clients_;
	std::map<uint32_t, ObjectEntry> objects_;
	std::map<std::string, uint32_t> by_path_;
	std::map<uint32_t, Pending> pending_;
	uint32_t next_client_ = 1;
	uint32_t next_object_ = 1;
	uint32_t next_req_ = 1;
	// Zero-delay timer armed by drop(). It frees dead clients from the loop, when no handler
	// further up the stack still uses them.
	uloop::Timeout reaper_;
};

int Server::start(const char *path)
{
	path_ = path;
	struct sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	// The path and its terminating zero must both fit, which also makes the strcpy below stay
	// within sun_path.
	if (strlen(path) >= sizeof(sa.sun_path)) {
		fprintf(stderr, "ubusd: socket path too long: %s\n", path);
		return -1;
	}
	strcpy(sa.sun_path, path);
	listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (listen_fd_ < 0) {
		fprintf(stderr, "ubusd: socket: %s\n", ::strerror(errno));
		return -1;
	}
	// bind() fails on a path that exists, even if the daemon that made it is gone. Only a socket
	// is removed; lstat() does not follow a symbolic link, so a link or a regular file stays and
	// bind() reports the error.
	struct stat st;
	if (lstat(path, &st) == 0 && S_ISSOCK(st.st_mode))
		unlink(path);
	if (bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0 ||
	    listen(listen_fd_, 64) < 0) {
		fprintf(stderr, "ubusd: cannot listen on %s: %s\n", path, ::strerror(errno));
		close(listen_fd_);
		listen_fd_ = -1;
		return -1;
	}
	listener_.reset(new uloop::Fd(listen_fd_, [this](uloop::Fd &, unsigned) { accept_clients(); }));
	if (listener_->add(uloop::READ) < 0) {
		fprintf(stderr, "ubusd: cannot watch the socket %s: %s\n", path, ::strerror(errno));
		stop(); // nobody could be served on it
		return -1;
	}
	reaper_.set_handler([this](uloop::Timeout &) { reap(); });
	return 0;
}

void Server::stop()
{
	// Watchers go before the descriptors they watch are closed, here and for each client below.
	listener_.reset();
	for (auto &c : clients_) {
		c.second->watcher.reset();
		close(c.second->fd);
	}
	clients_.clear();
	pending_.clear();
	if (listen_fd_ >= 0) {
		close(listen_fd_);
		unlink(path_.c_str());
		listen_fd_ = -1;
	}
}

void Server::accept_clients()
{
	// Takes connections until the queue is empty (EAGAIN), as one wakeup may stand for several of
	// them.
	for (;;) {
		int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
		if (fd < 0) {
			if (errno == EINTR)
				continue;
			if (errno != EAGAIN && errno != EWOULDBLOCK)
				fprintf(stderr, "ubusd: accept: %s\n", ::strerror(errno));
			return;
		}
		std::unique_ptr<Client> c(new Client);
		// Relevant once the counter wraps: 0 is skipped, and so is an id still in clients_, which
		// includes dead clients not reaped yet.
		while (clients_.count(next_client_) || next_client_ == 0)
			next_client_++;
		c->id = next_client_++;
		c->fd = fd;
		uint32_t id = c->id;
		c->watcher.reset(new uloop::Fd(fd, [this, id](uloop::Fd &, unsigned ev) { on_client(id, ev); }));
		if (c->watcher->add(uloop::READ) < 0) {
			close(fd);
			continue;
		}
		clients_[id] = std::move(c);
	}
}

void Server::on_client(uint32_t id, unsigned events)
{
	auto it = clients_.find(id);
	if (it == clients_.end() || it->second->dead)
		return;
	Client &c = *it->second;
	// Output first: flush() may find the connection broken and drop the client, hence the second
	// check of `dead`.
	if (events & uloop::WRITE)
		flush(c);
	if (c.dead || !(events & uloop::READ))
		return;
	// Read a bounded amount per round, so that one busy client cannot
	// starve the others; the descriptor stays readable for the next round.
	bool eof = false;
	for (int round = 0; round < 4; round++) {
		char buf[65536];
		ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
		if (n > 0) {
			c.in.append(buf, size_t(n));
			// A short read means the socket was most likely drained, so another recv() is saved.
			// With full buffers the four rounds take at most 256 KiB.
			if (size_t(n) < sizeof(buf))
				break;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		// End of stream or a hard error. The client is dropped only after the frames already
		// received have been handled, so a command sent just before closing still takes effect.
		eof = true;
		break;
	}
	for (;;) {
		json_object *m = nullptr;
		int r = wire::decode(c.in, c.in_off, &m);
		if (r < 0) {
			drop(c); // not our protocol
			return;
		}
		if (r == 0)
			break;
		handle(c, m);
		json_object_put(m);
		// A command can drop its own sender, for instance when the answer overflows its queue; the
		// remaining input is then abandoned.
		if (c.dead)
			return;
	}
	wire::compact(c.in, c.in_off);
	if (eof)
		drop(c);
}

// Searched by `op`, so the order of rows is free. An operation without a row, such as "status",
// which the daemon itself sends, gets STATUS_INVALID_COMMAND even though wire::ops knows it.
const Server::Command Server::commands[] = {
	{wire::OP_ADD, true, &Server::cmd_add},
	{wire::OP_REMOVE, true, &Server::cmd_remove},
	{wire::OP_LOOKUP, true, &Server::cmd_lookup},
	{wire::OP_INVOKE, true, &Server::cmd_invoke},
	{wire::OP_LISTEN, true, &Server::cmd_listen},
	{wire::OP_SEND, false, &Server::cmd_send},
	{wire::OP_REPLY, false, &Server::cmd_reply},
	{wire::OP_DONE, false, &Server::cmd_done},
};

// A message is parsed once against its operation's policy. An operation
// that is answered, or one the daemon does not serve, must carry the
// sequence number of its answer, else the client is not speaking our
// protocol. One that lacks a field it needs is refused, or ignored when
// it gets no answer.
void Server::handle(Client &c, json_object *msg)
{
	Message m;
	wire::parse_message(msg, m);
	const Command *cmd = nullptr;
	for (const Command &k : commands)
		if (k.op == m.op)
			cmd = &k;
	bool answered = !cmd || cmd->answered;
	// parse_message() does not count a missing "seq" as incomplete for client operations, so it is
	// checked here.
	if (answered && !m.has(wire::F_SEQ)) {
		drop(c);
		return;
	}
	uint32_t seq = answered ? m.uint32(wire::F_SEQ) : 0;
	if (!cmd)
		status(c, seq, STATUS_INVALID_COMMAND);
	else if (m.complete)
		(this->*cmd->run)(c, seq, m);
	else if (answered)
		status(c, seq, STATUS_INVALID_ARGUMENT);
}

void Server::queue(Client &c, const std::string &frame)
{
	// An empty frame is what encode() returns for an oversized message; it is skipped.
	if (c.dead || frame.empty())
		return;
	c.out.push_back(frame);
	c.out_bytes += frame.size();
	if (c.out_bytes > MAX_QUEUED) {
		fprintf(stderr, "ubusd: client %u does not read its messages, dropping it\n", c.id);
		drop(c);
		return;
	}
	// A lone frame is tried at once. If others are ahead of it, an earlier flush() met a full
	// socket and asked for WRITE, and sending now would break the order.
	if (c.out.size() == 1)
		flush(c);
}

void Server::queue(uint32_t client, json_object *msg)
{
	auto it = clients_.find(client);
	if (it == clients_.end())
		return;
	queue(*it->second, wire::encode(msg));
}

void Server::flush(Client &c)
{
	while (!c.out.empty()) {
		const std::string &f = c.out.front();
		ssize_t n = send(c.fd, f.data() + c.out_off, f.size() - c.out_off, MSG_NOSIGNAL);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			if (errno == EAGAIN || errno == EWOULDBLOCK)
				break;
			drop(c);
			return;
		}
		// send() may take part of a frame. Of a 1000-byte frame with 600 bytes sent, out_off
		// becomes 600 and the next call offers the last 400.
		c.out_off += size_t(n);
		c.out_bytes -= size_t(n);
		if (c.out_off == f.size()) {
			c.out.pop_front();
			c.out_off = 0;
		}
	}
	// WRITE is watched only while output is left; an idle socket is nearly always writable and
	// would keep waking the loop.
	bool want = !c.out.empty();
	if (want != c.want_write) {
		c.want_write = want;
		c.watcher->add(want ? (uloop::READ | uloop::WRITE) : uloop::READ);
	}
}

// Sends the final answer to command `seq`. `extra` is an object already holding further members,
// such as "id"; this call takes it over and releases it after encoding, so the caller must not use
// it again.
void Server::status(Client &c, uint32_t seq, int st, json_object *extra)
{
	jsonc::Ref m(extra ? extra : wire::message("status"));
	if (extra) {
		json_object_object_add(m.o, "op", json_object_new_string("status"));
	}
	wire::add_int(m.o, "seq", seq);
	wire::add_int(m.o, "status", st);
	queue(c, wire::encode(m.o));
}

// A client is gone: its objects go, calls it was serving end with an error,
// calls it made are forgotten. The record itself is freed from the loop.
void Server::drop(Client &c)
{
	if (c.dead)
		return;
	// Marked first, because the steps below send events and statuses, which may drop other clients
	// and come back here. queue() and event() skip a dead client.
	c.dead = true;
	c.watcher.reset();
	close(c.fd);
	c.fd = -1;
	c.out.clear();
	c.out_bytes = 0;
	std::set<uint32_t> objs;
	objs.swap(c.objects);
	for (uint32_t id : objs)
		remove_object(id);
	// Collected before acting, since finish() erases from pending_ and may set off further drops.
	// A client calling its own object lands in `served`; its status then goes nowhere because it
	// is dead.
	std::vector<uint32_t> served, made;
	for (auto &p : pending_) {
		if (p.second.owner == c.id)
			served.push_back(p.first);
		else if (p.second.caller == c.id)
			made.push_back(p.first);
	}
	for (uint32_t r : made)
		pending_.erase(r);
	for (uint32_t r : served)
		finish(r, STATUS_NO_DATA);
	reaper_.set(0);
}

void Server::reap()
{
	for (auto it = clients_.begin(); it != clients_.end();) {
		if (it->second->dead)
			it = clients_.erase(it);
		else
			++it;
	}
}

// Sends the event to each live client with a matching pattern, once even if several of its
// patterns match. The frame is encoded a single time and shared by the receivers.
void Server::event(const std::string &type, json_object *data)
{
	jsonc::Ref m(wire::message("event"));
	wire::add_string(m.o, "type", type);
	// Adding a member hands over one reference, so an extra one is taken and the caller keeps its
	// own.
	json_object_object_add(m.o, "data", json_object_get(data));
	std::string frame = wire::encode(m.o);
	std::vector<Client *> to;
	for (auto &c : clients_) {
		if (c.second->dead)
			continue;
		for (const std::string &p : c.second->patterns) {
			if (wire::pattern_match(p, type)) {
				to.push_back(c.second.get());
				break;
			}
		}
	}
	// queue() may drop a client, but records are erased only in reap(), so the collected pointers
	// hold through this loop.
	for (Client *c : to)
		queue(*c, frame);
}

uint32_t Server::new_object_id()
{
	while (next_object_ == 0 || objects_.count(next_object_))
		next_object_++;
	return next_object_++;
}

// Publishes an object under a unique name. Nothing is stored until the whole method list has been
// checked, so a refused request leaves no trace. The name was already found non-empty by the
// message policy; a missing or empty type falls back to the name.
void Server::cmd_add(Client &c, uint32_t seq, const Message &msg)
{
	const char *name = msg.string(wire::F_NAME);
	const char *type = msg.string(wire::F_TYPE);
	json_object *methods = msg.field[wire::F_METHODS];
	if (by_path_.count(name)) {
		status(c, seq, STATUS_INVALID_ARGUMENT); // the name is taken
		return;
	}
	ObjectEntry o;
	o.path = name;
	o.type = type && *type ? type : name;
	size_t n = json_object_array_length(methods);
	for (size_t i = 0; i < n; i++) {
		json_object *m = json_object_array_get_idx(methods, i);
		if (!json_object_is_type(m, json_type_string)) {
			status(c, seq, STATUS_INVALID_ARGUMENT);
			return;
		}
		o.methods.push_back(json_object_get_string(m));
	}
	o.id = new_object_id();
	o.owner = c.id;
	uint32_t id = o.id;
	by_path_[o.path] = id;
	objects_[id] = o;
	c.objects.insert(id);
	json_object *ans = json_object_new_object();
	wire::add_int(ans, "id", id);
	// The answer is queued before the event, so an owner that listens for additions learns its id
	// first.
	status(c, seq, STATUS_OK, ans);
	jsonc::Ref ev(json_object_new_object());
	wire::add_int(ev.o, "id", id);
	wire::add_string(ev.o, "path", o.path);
	event("ubus.object.add", ev.o);
}

// Does not touch the owner's Client::objects: cmd_remove() erases the id there itself, and drop()
// has emptied the set beforehand.
void Server::remove_object(uint32_t id)
{
	auto it = objects_.find(id);
	if (it == objects_.end())
		return;
	// The event is built before the erase, while the path can still be read.
	jsonc::Ref ev(json_object_new_object());
	wire::add_int(ev.o, "id", id);
	wire::add_string(ev.o, "path", it->second.path);
	by_path_.erase(it->second.path);
	objects_.erase(it);
	event("ubus.object.remove", ev.o);
}

void Server::cmd_remove(Client &c, uint32_t seq, const Message &msg)
{
	uint32_t id = msg.uint32(wire::F_ID);
	auto it = objects_.find(id);
	if (it == objects_.end()) {
		status(c, seq, STATUS_NOT_FOUND);
		return;
	}
	if (it->second.owner != c.id) {
		status(c, seq, STATUS_PERMISSION_DENIED);
		return;
	}
	c.objects.erase(id);
	remove_object(id);
	status(c, seq, STATUS_OK);
}

// Lists objects in path order, the order of by_path_. Without a pattern, or with an empty one, it
// lists them all and succeeds even if there are none; a pattern that matches nothing gives
// STATUS_NOT_FOUND along with an empty list.
void Server::cmd_lookup(Client &c, uint32_t seq, const Message &msg)
{
	const char *p = msg.string(wire::F_PATH);
	std::string pattern = p ? p : "";
	json_object *ans = json_object_new_object();
	json_object *list = json_object_new_array();
	json_object_object_add(ans, "objects", list);
	for (auto &e : by_path_) {
		if (!pattern.empty() && !wire::pattern_match(pattern, e.first))
			continue;
		const ObjectEntry &o = objects_[e.second];
		json_object *j = json_object_new_object();
		wire::add_string(j, "path", o.path);
		wire::add_string(j, "type", o.type);
		wire::add_int(j, "id", o.id);
		json_object *ms = json_object_new_array();
		for (const std::string &m : o.methods)
			json_object_array_add(ms, json_object_new_string(m.c_str()));
		json_object_object_add(j, "methods", ms);
		json_object_array_add(list, j);
	}
	int st = STATUS_OK;
	if (!pattern.empty() && json_object_array_length(list) == 0)
		st = STATUS_NOT_FOUND;
	status(c, seq, st, ans);
}

void Server::cmd_invoke(Client &c, uint32_t seq, const Message &msg)
{
	uint32_t id = msg.uint32(wire::F_ID);
	const char *method = msg.string(wire::F_METHOD);
	json_object *args = msg.field[wire::F_ARGS];
	auto it = objects_.find(id);
	if (it == objects_.end()) {
		status(c, seq, STATUS_NOT_FOUND);
		return;
	}
	const ObjectEntry &o = it->second;
	bool known = false;
	for (const std::string &m : o.methods)
		known = known || m == method;
	if (!known) {
		status(c, seq, STATUS_METHOD_NOT_FOUND);
		return;
	}
	int64_t timeout = msg.integer(wire::F_TIMEOUT, 0);

	// Callers choose their sequence numbers independently, so two of them may both use 5. The
	// daemon's own number keeps their calls apart, and the record maps it back.
	while (next_req_ == 0 || pending_.count(next_req_))
		next_req_++;
	uint32_t req = next_req_++;
	// Recorded before the request is queued: if queueing drops the owner, drop() finds this call
	// and ends it with STATUS_NO_DATA.
	Pending &p = pending_[req];
	p.caller = c.id;
	p.caller_seq = seq;
	p.owner = o.owner;
	// Zero, negative or absent means no limit; the call then lasts until its owner ends it or
	// either side goes away. Larger values are capped at what an int holds.
	if (timeout > 0) {
		// The caller gives up then; forget the call, so that a late answer
		// is dropped here.
		p.expiry.reset(new uloop::Timeout([this, req](uloop::Timeout &) { finish(req, STATUS_TIMEOUT); }));
		p.expiry->set(timeout > 0x7fffffff ? 0x7fffffff : int(timeout));
	}
	jsonc::Ref r(wire::message("request"));
	wire::add_int(r.o, "req", req);
	wire::add_int(r.o, "id", id);
	wire::add_string(r.o, "method", method);
	json_object_object_add(r.o, "args", json_object_get(args));
	queue(o.owner, r.o);
}

// Ends a call: its caller gets the final status, the record goes.
void Server::finish(uint32_t req, int st)
{
	auto it = pending_.find(req);
	if (it == pending_.end())
		return;
	// Copied out, as the erase below destroys the record.
	uint32_t caller = it->second.caller, seq = it->second.caller_seq;
	pending_.erase(it); // also cancels its expiry timer
	auto c = clients_.find(caller);
	if (c != clients_.end())
		status(*c->second, seq, st);
}

// The call that the message of the object's owner answers; nullptr when
// the caller gave up or went away.
Pending *Server::owned_call(Client &c, const Message &msg)
{
	auto it = pending_.find(msg.uint32(wire::F_REQ));
	if (it == pending_.end() || it->second.owner != c.id)
		return nullptr;
	return &it->second;
}

// Passes on one piece of the result under the caller's own sequence number. The call stays open,
// so an owner may send several before "done".
void Server::cmd_reply(Client &c, uint32_t, const Message &msg)
{
	Pending *p = owned_call(c, msg);
	if (!p)
		return;
	jsonc::Ref m(wire::message("data"));
	wire::add_int(m.o, "seq", p->caller_seq);
	json_object_object_add(m.o, "data", json_object_get(msg.field[wire::F_DATA]));
	queue(p->caller, m.o);
}

void Server::cmd_done(Client &c, uint32_t, const Message &msg)
{
	if (!owned_call(c, msg))
		return;
	int64_t st = msg.integer(wire::F_STATUS, STATUS_UNKNOWN_ERROR);
	// Checked before narrowing to int: 4294967296, for example, would otherwise turn into 0.
	if (st < 0 || st > 0x7fffffff)
		st = STATUS_UNKNOWN_ERROR;
	finish(msg.uint32(wire::F_REQ), int(st));
}

void Server::cmd_listen(Client &c, uint32_t seq, const Message &msg)
{
	const char *p = msg.string(wire::F_PATTERN);
	// A pattern already present is not stored again but still answered with STATUS_OK. Patterns
	// last as long as the connection.
	bool have = false;
	for (const std::string &q : c.patterns)
		have = have || q == p;
	if (!have)
		c.patterns.push_back(p);
	status(c, seq, STATUS_OK);
}

void Server::cmd_send(Client &, uint32_t, const Message &msg)
{
	const char *type = msg.string(wire::F_TYPE);
	// Also taken when "data" is there but is not an object, as parsing leaves such a field null.
	// Listeners then receive an empty object.
	if (!msg.has(wire::F_DATA)) {
		jsonc::Ref empty(json_object_new_object());
		event(type, empty.o);
		return;
	}
	event(type, msg.field[wire::F_DATA]);
}

} // namespace

int serve(const char *path)
{
	if (uloop::init() < 0) {
		fprintf(stderr, "ubusd: cannot set up the event loop: %s\n", ::strerror(errno));
		return -1;
	}
	// The loop has to be initialised before this, as start() registers the listening socket with
	// it.
	Server s;
	if (s.start(path) < 0)
		return -1;
	int r = uloop::run();
	if (r < 0)
		fprintf(stderr, "ubusd: event loop failed: %s\n", ::strerror(errno));
	s.stop();
	return r < 0 ? -1 : 0;
}

} // namespace ubusd
