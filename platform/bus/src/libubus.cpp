// Client side of the system bus.
//
// Commands (add, lookup, invoke, ...) are synchronous: the library writes the
// command and reads the socket until the answer with the same sequence number
// arrives. Requests for our objects and events that arrive meanwhile are kept
// in order and served later from the event loop, never inside the command.
#include "json_ref.h"
#include "monotonic.h"
#include "ubus.h"
#include "uloop.h"
#include "wire.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <memory>

namespace ubus {

const char *const DEFAULT_SOCKET = "/var/run/ubus.sock";

// The status is the index into the table, so the order of the texts must follow the status values:
// 4 gives "Not found". A value outside the table, such as -1 or 11, gives "Unknown error".
const char *strerror(int status)
{
	static const char *const texts[] = {
		"Success",
		"Invalid command",
		"Invalid argument",
		"Method not found",
		"Not found",
		"No response",
		"Permission denied",
		"Request timed out",
		"Operation not supported",
		"Unknown error",
		"Connection failed",
	};
	if (status < 0 || status >= int(sizeof(texts) / sizeof(texts[0])))
		return "Unknown error";
	return texts[status];
}

namespace {

using monotonic::now_ms;

// How long a command to the daemon itself may take: it answers at once
// unless it is gone.
constexpr int COMMAND_TIMEOUT_MS = 10000;

using wire::Message;

class ContextImpl;

// Lives on the stack of serve_request for the length of one handler call. A handler that wants to
// answer later must call defer() and keep the result, not this object.
class RequestImpl : public Request {
public:
	RequestImpl(ContextImpl &ctx, uint32_t req, std::string method)
	    : ctx_(ctx), req_(req), method_(std::move(method)) {}
	int reply(json_object *table) override;
	const std::string &method() const override { return method_; }
	std::unique_ptr<DeferredRequest> defer() override;
	bool deferred() const { return deferred_; }

private:
	ContextImpl &ctx_;
	uint32_t req_;
	std::string method_;
	bool deferred_ = false;
};

// The open end of a request whose handler has returned. It may outlive the context, so ctx_ is
// touched only after alive_ shows that the context still exists.
class DeferredImpl : public DeferredRequest {
public:
	DeferredImpl(ContextImpl &ctx, std::weak_ptr<bool> alive, uint32_t req)
	    : ctx_(ctx), alive_(std::move(alive)), req_(req) {}
	~DeferredImpl() override
	{
		// Dropping the object without finish() still ends the request, so the caller is not left
		// waiting for an end that nobody sends.
		if (!done_)
			finish(STATUS_UNKNOWN_ERROR);
	}
	int reply(json_object *table) override;
	void finish(int status) override;

private:
	ContextImpl &ctx_;
	std::weak_ptr<bool> alive_;
	uint32_t req_;
	bool done_ = false;
};

// Both command() and process_queue() take messages from the one input buffer. command() keeps only
// the answer it waits for and moves requests and events to queue_; process_queue() serves queue_
// before the buffer, which preserves arrival order.
class ContextImpl : public Context {
public:
	explicit ContextImpl(int fd);
	~ContextImpl() override;

	int add_uloop() override;
	int fd() const override { return fd_; }
	int add_object(Object &obj) override;
	int remove_object(Object &obj) override;
	int lookup_id(const std::string &path, uint32_t *id) override;
	int lookup(const std::string &pattern, std::vector<ObjectInfo> *out) override;
	int invoke(uint32_t id, const std::string &method, json_object *args,
	           ReplyHandler cb, int timeout_ms) override;
	int send_event(const std::string &type, json_object *data) override;
	int register_event_handler(const std::string &pattern, EventHandler cb) override;

	int send_msg(json_object *msg);
	// Sends a reply table or the end of request `req`.
	int send_reply(uint32_t req, json_object *table);
	void send_done(uint32_t req, int status);
	std::weak_ptr<bool> alive() const { return alive_; }

private:
	// Runs a command: sends `msg` with a new sequence number, and collects
	// the data tables and the final status message. Returns the status.
	int command(json_object *msg, int timeout_ms, std::vector<json_object *> *data,
	            json_object **final_msg);
	int read_some(int timeout_ms);
	void lost();
	void on_readable();
	void process_queue();
	void dispatch(json_object *msg);
	void serve_request(const Message &msg);
	void deliver_event(const Message &msg);

	// The operations the daemon sends outside the answer to a command.
	struct Operation {
		wire::Op op;
		void (ContextImpl::*run)(const Message &);
	};
	static const Operation operations[];

	int fd_;
	// Set once by lost() and not cleared: a context does not reconnect.
	bool dead_ = false;
	// Keeps connection_lost from being called twice, as process_queue() can run again after the
	// loss.
	bool lost_reported_ = false;
	// Number of the latest command; 0 is skipped when it wraps.
	uint32_t seq_ = 0;
	std::string in_;
	// Where the undecoded part of in_ begins; in_off_ < in_.size() means bytes are left to decode,
	// perhaps only part of a message.
	size_t in_off_ = 0;
	std::deque<json_object *> queue_; // requests and events for the loop
	// True while process_queue() runs, to stop it from entering itself.
	bool in_queue_ = false;
	std::unique_ptr<uloop::Fd> watcher_;
	// Fires process_queue() from the loop for work that the watcher cannot see, because it is
	// already in memory.
	uloop::Timeout kick_;
	// Holds borrowed pointers: an Object must stay at its address until it is removed or the
	// context is gone.
	std::map<uint32_t, Object *> objects_;
	std::vector<std::pair<std::string, EventHandler>> handlers_;
	std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // see DeferredImpl
};

int ContextImpl::send_reply(uint32_t req, json_object *table)
{
	if (!table || !json_object_is_type(table, json_type_object))
		return STATUS_INVALID_ARGUMENT;
	jsonc::Ref msg(wire::message("reply"));
	wire::add_int(msg.o, "req", req);
	// The message takes over one reference, so the caller's own reference to table stays valid.
	json_object_object_add(msg.o, "data", json_object_get(table));
	return send_msg(msg.o);
}

void ContextImpl::send_done(uint32_t req, int status)
{
	jsonc::Ref done(wire::message("done"));
	wire::add_int(done.o, "req", req);
	wire::add_int(done.o, "status", status);
	send_msg(done.o);
}

int RequestImpl::reply(json_object *table)
{
	return ctx_.send_reply(req_, table);
}

std::unique_ptr<DeferredRequest> RequestImpl::defer()
{
	// A request has a single end, so a second deferral gets null.
	if (deferred_)
		return nullptr;
	// From here on serve_request ignores the handler's return value and leaves the end of the
	// request to the deferred object.
	deferred_ = true;
	return std::unique_ptr<DeferredRequest>(new DeferredImpl(ctx_, ctx_.alive(), req_));
}

int DeferredImpl::reply(json_object *table)
{
	if (done_ || alive_.expired())
		return STATUS_CONNECTION_FAILED;
	return ctx_.send_reply(req_, table);
}

void DeferredImpl::finish(int status)
{
	if (done_)
		return;
	// Set even when the context is gone, so that finish() followed by the destructor sends one end
	// at most.
	done_ = true;
	if (!alive_.expired())
		ctx_.send_done(req_, status);
}

ContextImpl::ContextImpl(int fd) : fd_(fd)
{
	// The default for an owner that sets no handler of its own: the loop ends.
	connection_lost = [](Context &) { uloop::end(); };
	kick_.set_handler([this](uloop::Timeout &) { process_queue(); });
}

ContextImpl::~ContextImpl()
{
	// The watcher goes before the descriptor is closed, so the loop does not watch a closed
	// descriptor. alive_ is released with the members, which turns later calls on deferred
	// requests into no-ops or errors.
	watcher_.reset();
	kick_.cancel();
	for (json_object *m : queue_)
		json_object_put(m);
	if (fd_ >= 0)
		close(fd_);
}

int ContextImpl::add_uloop()
{
	if (dead_)
		return STATUS_CONNECTION_FAILED;
	if (!watcher_)
		watcher_.reset(new uloop::Fd(fd_, [this](uloop::Fd &, unsigned) { on_readable(); }));
	if (watcher_->add(uloop::READ | uloop::BLOCKING) < 0)
		return STATUS_UNKNOWN_ERROR;
	// Bytes and messages already read during earlier commands will not make the descriptor
	// readable again, so the timer has to start their processing.
	if (!queue_.empty() || in_off_ < in_.size())
		kick_.set(0);
	return STATUS_OK;
}

void ContextImpl::lost()
{
	if (dead_)
		return;
	dead_ = true;
	// A closed socket stays readable; left in the loop, it would wake it without pause.
	if (watcher_)
		watcher_->remove();
	// Tell the owner from the loop, after what was already received.
	kick_.set(0);
}

int ContextImpl::send_msg(json_object *msg)
{
	if (dead_)
		return STATUS_CONNECTION_FAILED;
	std::string frame = wire::encode(msg);
	if (frame.empty())
		return STATUS_INVALID_ARGUMENT;
	size_t done = 0;
	// send() may take only part of the frame: of 100 bytes it may accept 60, and the next round
	// sends the other 40. A frame has to go out whole, or the daemon would read the next one from
	// the wrong place.
	while (done < frame.size()) {
		ssize_t n = send(fd_, frame.data() + done, frame.size() - done,
		                 MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n > 0) {
			done += size_t(n);
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			// The daemon always reads; wait until it has.
			struct pollfd p = {fd_, POLLOUT, 0};
			int r = poll(&p, 1, COMMAND_TIMEOUT_MS);
			if (r > 0 || (r < 0 && errno == EINTR))
				continue;
		}
		// Also reached when the wait for room times out. A half-written frame makes the stream
		// useless, so the connection is given up.
		lost();
		return STATUS_CONNECTION_FAILED;
	}
	return STATUS_OK;
}

// Reads what the socket holds, waiting up to timeout_ms (-1: forever) for
// the first byte. 1 when something was read, 0 on time-out, -1 when the
// connection is gone.
int ContextImpl::read_some(int timeout_ms)
{
	if (dead_)
		return -1;
	struct pollfd p = {fd_, POLLIN, 0};
	int r = poll(&p, 1, timeout_ms);
	// An interrupted wait counts as a time-out here; command() then checks its own deadline and
	// waits again.
	if (r < 0)
		return errno == EINTR ? 0 : -1;
	if (r == 0)
		return 0;
	char buf[65536];
	ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
	if (n > 0) {
		in_.append(buf, size_t(n));
		return 1;
	}
	if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
		return 0;
	// recv() returning 0 means the other side has closed the connection.
	lost();
	return -1;
}

int ContextImpl::command(json_object *msg, int timeout_ms, std::vector<json_object *> *data,
                         json_object **final_msg)
{
	if (final_msg)
		*final_msg = nullptr;
	if (dead_)
		return STATUS_CONNECTION_FAILED;
	// Skips 0 on overflow: after 4294967295 comes 1.
	if (++seq_ == 0)
		++seq_;
	uint32_t seq = seq_;
	wire::add_int(msg, "seq", seq);
	int st = send_msg(msg);
	if (st != STATUS_OK)
		return st;
	// A timeout of 0 or less gives -1, no deadline. Otherwise the deadline is fixed once, so
	// unrelated traffic does not extend it: with 10000 ms allowed and an event after 3000, the
	// next wait is at most 7000.
	int64_t deadline = timeout_ms > 0 ? now_ms() + timeout_ms : -1;
	for (;;) {
		json_object *m = nullptr;
		// The buffer is tried before the socket, since an earlier read may already hold the
		// answer. A negative result means the stream cannot be decoded further, 0 that a whole
		// message is not there yet.
		int r = wire::decode(in_, in_off_, &m);
		if (r < 0) {
			lost();
			return STATUS_CONNECTION_FAILED;
		}
		if (r == 0) {
			wire::compact(in_, in_off_);
			int wait = -1;
			if (deadline >= 0) {
				int64_t left = deadline - now_ms();
				// The connection stays usable after a time-out. Tables collected so far remain in
				// *data, for the caller to release.
				if (left <= 0)
					return STATUS_TIMEOUT;
				wait = int(left);
			}
			if (read_some(wait) < 0)
				return STATUS_CONNECTION_FAILED;
			continue;
		}
		Message pm;
		wire::parse_message(m, pm);
		if (pm.op == wire::OP_DATA || pm.op == wire::OP_STATUS) {
			// If command 5 timed out and command 6 is now waiting, a late answer still carries 5
			// and must not be taken for that of 6.
			if (!pm.has(wire::F_SEQ) || pm.uint32(wire::F_SEQ) != seq) {
				json_object_put(m); // the answer to a call that gave up
				continue;
			}
			if (pm.op == wire::OP_DATA) {
				// The fields of pm point into m, so the table needs its own reference before m is
				// released.
				if (data && pm.has(wire::F_DATA))
					data->push_back(json_object_get(pm.field[wire::F_DATA]));
				json_object_put(m);
				continue;
			}
			int64_t status = pm.integer(wire::F_STATUS, STATUS_UNKNOWN_ERROR);
			// What came in the same read after the answer (a request
			// or an event) is not seen by the descriptor's watcher:
			// the loop must look at the buffer itself.
			if (in_off_ < in_.size())
				kick_.set(0);
			// Ownership of the final message passes to the caller, if it asked for it.
			if (final_msg)
				*final_msg = m;
			else
				json_object_put(m);
			return int(status);
		}
		// A request or an event: for the loop.
		queue_.push_back(m);
		// The timer only fires from the loop, so no handler runs inside this command.
		kick_.set(0);
	}
}

int ContextImpl::add_object(Object &obj)
{
	if (obj.name.empty())
		return STATUS_INVALID_ARGUMENT;
	jsonc::Ref msg(wire::message("add"));
	wire::add_string(msg.o, "name", obj.name);
	wire::add_string(msg.o, "type", obj.type.empty() ? obj.name : obj.type);
	json_object *methods = json_object_new_array();
	for (const Method &m : obj.methods)
		json_object_array_add(methods, json_object_new_string(m.name.c_str()));
	json_object_object_add(msg.o, "methods", methods);
	json_object *answer = nullptr;
	int st = command(msg.o, COMMAND_TIMEOUT_MS, nullptr, &answer);
	// Keeps the answer alive while the fields of a, which point into it, are read, and releases it
	// on each return.
	jsonc::Ref ans(answer);
	if (st != STATUS_OK)
		return st;
	Message a;
	wire::parse_message(answer, a);
	if (!a.has(wire::F_ID))
		return STATUS_UNKNOWN_ERROR;
	uint32_t id = a.uint32(wire::F_ID);
	obj.id = id;
	// A request for the new object may have arrived right behind the answer. It is served from the
	// loop, by which time this entry is in place.
	objects_[id] = &obj;
	return STATUS_OK;
}

int ContextImpl::remove_object(Object &obj)
{
	auto it = objects_.find(obj.id);
	// The pointer is compared as well as the id, so a different Object carrying the same id cannot
	// remove this one.
	if (obj.id == 0 || it == objects_.end() || it->second != &obj)
		return STATUS_INVALID_ARGUMENT;
	// Erased before the command is sent, and not restored if that fails: requests still on their
	// way are answered with STATUS_NOT_FOUND instead of reaching an object its owner is giving up.
	objects_.erase(it);
	jsonc::Ref msg(wire::message("remove"));
	wire::add_int(msg.o, "id", obj.id);
	int st = command(msg.o, COMMAND_TIMEOUT_MS, nullptr, nullptr);
	obj.id = 0;
	return st;
}

int ContextImpl::lookup(const std::string &pattern, std::vector<ObjectInfo> *out)
{
	jsonc::Ref msg(wire::message("lookup"));
	wire::add_string(msg.o, "path", pattern);
	json_object *answer = nullptr;
	int st = command(msg.o, COMMAND_TIMEOUT_MS, nullptr, &answer);
	jsonc::Ref ans(answer);
	if (st != STATUS_OK)
		return st;
	// A null out asks for the status alone. On failure *out keeps its old contents, as it is
	// cleared only below.
	if (!out)
		return st;
	out->clear();
	Message a;
	wire::parse_message(answer, a);
	json_object *list = a.field[wire::F_OBJECTS];
	size_t n = list ? json_object_array_length(list) : 0;
	for (size_t i = 0; i < n; i++) {
		json_object *o = json_object_array_get_idx(list, i);
		if (!json_object_is_type(o, json_type_object))
			continue;
		json_object *f[wire::OBJECT_FIELD_COUNT];
		wire::parse(o, wire::object_fields, wire::OBJECT_FIELD_COUNT, f);
		ObjectInfo info;
		info.path = f[wire::OBJECT_PATH] ? json_object_get_string(f[wire::OBJECT_PATH]) : "";
		info.type = f[wire::OBJECT_TYPE] ? json_object_get_string(f[wire::OBJECT_TYPE]) : "";
		if (f[wire::OBJECT_ID])
			info.id = uint32_t(json_object_get_int64(f[wire::OBJECT_ID]));
		if (json_object *ms = f[wire::OBJECT_METHODS]) {
			size_t k = json_object_array_length(ms);
			for (size_t j = 0; j < k; j++) {
				json_object *m = json_object_array_get_idx(ms, j);
				if (json_object_is_type(m, json_type_string))
					info.methods.push_back(json_object_get_string(m));
			}
		}
		out->push_back(std::move(info));
	}
	return STATUS_OK;
}

int ContextImpl::lookup_id(const std::string &path, uint32_t *id)
{
	// A trailing * would make this a pattern for several objects, while an id belongs to one.
	if (path.empty() || path.back() == '*')
		return STATUS_INVALID_ARGUMENT;
	std::vector<ObjectInfo> found;
	int st = lookup(path, &found);
	if (st != STATUS_OK)
		return st;
	for (const ObjectInfo &o : found) {
		// Only an exact path counts, whatever else the look-up returned. id may be null when the
		// caller just wants to know whether the object exists.
		if (o.path == path) {
			if (id)
				*id = o.id;
			return STATUS_OK;
		}
	}
	return STATUS_NOT_FOUND;
}

int ContextImpl::invoke(uint32_t id, const std::string &method, json_object *args,
                        ReplyHandler cb, int timeout_ms)
{
	if (args && !json_object_is_type(args, json_type_object))
		return STATUS_INVALID_ARGUMENT;
	jsonc::Ref msg(wire::message("invoke"));
	wire::add_int(msg.o, "id", id);
	wire::add_string(msg.o, "method", method);
	json_object_object_add(msg.o, "args", args ? json_object_get(args) : json_object_new_object());
	// The daemon is told the same limit that command() applies here; 0 stands for none on this
	// side.
	wire::add_int(msg.o, "timeout", timeout_ms > 0 ? timeout_ms : 0);
	std::vector<json_object *> data;
	int st = command(msg.o, timeout_ms > 0 ? timeout_ms : 0, &data, nullptr);
	// The handler runs after the command is over, so it may issue commands itself. Two tables give
	// two calls with the same final status, no table gives one call with null, and a time-out or
	// lost connection gives none, even if tables had arrived.
	if (st != STATUS_TIMEOUT && st != STATUS_CONNECTION_FAILED && cb) {
		if (data.empty())
			cb(st, nullptr);
		for (json_object *d : data)
			cb(st, d);
	}
	for (json_object *d : data)
		json_object_put(d);
	return st;
}

int ContextImpl::send_event(const std::string &type, json_object *data)
{
	if (type.empty() || (data && !json_object_is_type(data, json_type_object)))
		return STATUS_INVALID_ARGUMENT;
	jsonc::Ref msg(wire::message("send"));
	wire::add_string(msg.o, "type", type);
	json_object_object_add(msg.o, "data", data ? json_object_get(data) : json_object_new_object());
	// Nothing is awaited, so STATUS_OK says that the event was written, not that anyone received
	// it.
	return send_msg(msg.o);
}

int ContextImpl::register_event_handler(const std::string &pattern, EventHandler cb)
{
	if (pattern.empty())
		return STATUS_INVALID_ARGUMENT;
	jsonc::Ref msg(wire::message("listen"));
	wire::add_string(msg.o, "pattern", pattern);
	int st = command(msg.o, COMMAND_TIMEOUT_MS, nullptr, nullptr);
	// Stored only once the daemon has accepted the pattern. An event that came in before that is
	// in the queue and still finds this handler, because matching happens later, from the loop.
	if (st == STATUS_OK)
		handlers_.emplace_back(pattern, std::move(cb));
	return st;
}

void ContextImpl::on_readable()
{
	for (;;) {
		char buf[65536];
		ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
		if (n > 0) {
			in_.append(buf, size_t(n));
			// A short read means the socket was drained; a full buffer of 65536 bytes means there
			// may be more, so it reads again.
			if (size_t(n) < sizeof(buf))
				break;
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		lost();
		break;
	}
	// Runs after a loss too, so that messages received before the close are served before the
	// owner is told.
	process_queue();
}

// Serves, in arrival order, the requests and events queued during commands
// and then those still in the input buffer.
void ContextImpl::process_queue()
{
	if (in_queue_)
		return; // a handler's own command got here through the loop
	in_queue_ = true;
	bool more = false;
	for (;;) {
		json_object *m = nullptr;
		// Queued messages were decoded from the stream earlier than what is left in the buffer, so
		// they go first.
		if (!queue_.empty()) {
			m = queue_.front();
			queue_.pop_front();
		} else if (!dead_ || in_off_ < in_.size()) {
			int r = wire::decode(in_, in_off_, &m);
			if (r < 0) {
				// The rest of the buffer cannot be decoded. Left in place, it would keep the
				// condition above true and fail again on every round.
				in_.clear();
				in_off_ = 0;
				lost();
				continue;
			}
			if (r == 0) {
				wire::compact(in_, in_off_);
				break;
			}
		} else {
			break;
		}
		// Handlers only borrow the message; one that keeps a part of it must take its own
		// reference.
		dispatch(m);
		json_object_put(m);
		if (uloop::cancelled()) {
			more = true; // the rest waits for the loop to run again
			break;
		}
	}
	in_queue_ = false;
	if (more)
		kick_.set(0);
	else if (dead_ && !lost_reported_) {
		// Set before the call, and the handler is called from a copy, because destroying the
		// context also destroys the member. Nothing after the call may touch this object.
		lost_reported_ = true;
		auto cb = connection_lost; // it may free this context
		if (cb)
			cb(*this);
	}
}

const ContextImpl::Operation ContextImpl::operations[] = {
	{wire::OP_REQUEST, &ContextImpl::serve_request},
	{wire::OP_EVENT, &ContextImpl::deliver_event},
};

// Anything but these, or one that lacks a field it needs, is an answer to
// a command that has given up, or not for us: it is dropped.
void ContextImpl::dispatch(json_object *msg)
{
	Message m;
	if (!wire::parse_message(msg, m))
		return;
	for (const Operation &o : operations)
		if (o.op == m.op)
			(this->*o.run)(m);
}

void ContextImpl::serve_request(const Message &msg)
{
	if (dead_)
		return; // its answer could not be sent
	uint32_t req = msg.uint32(wire::F_REQ), id = msg.uint32(wire::F_ID);
	const char *method = msg.string(wire::F_METHOD);
	json_object *args = msg.field[wire::F_ARGS];
	// Handlers get an object even when the request has no arguments, so they need no null check.
	jsonc::Ref empty(args ? nullptr : json_object_new_object());

	// The status narrows with each step: unknown object, then known object without that method,
	// then a method with no handler (STATUS_NOT_SUPPORTED), then the handler's own result.
	int status = STATUS_NOT_FOUND;
	auto it = objects_.find(id);
	if (it != objects_.end()) {
		status = STATUS_METHOD_NOT_FOUND;
		Object *obj = it->second;
		for (const Method &m : obj->methods) {
			if (method && m.name == method) {
				RequestImpl r(*this, req, m.name);
				MethodHandler h = m.handler; // the handler may change the object
				status = h ? h(*this, r, args ? args : empty.o) : STATUS_NOT_SUPPORTED;
				// The deferred object sends the end of this request; sending one here as well
				// would end it twice.
				if (r.deferred())
					return;
				// The loop must not go on: the handler may have changed the list it walks.
				break;
			}
		}
	}
	send_done(req, status);
}

void ContextImpl::deliver_event(const Message &msg)
{
	const char *type = msg.string(wire::F_TYPE);
	json_object *data = msg.field[wire::F_DATA];
	jsonc::Ref empty(data ? nullptr : json_object_new_object());
	std::string t(type);
	auto handlers = handlers_; // a handler may register another
	// Handlers run in order of registration, and an event that matches several patterns runs each
	// of their handlers.
	for (auto &h : handlers)
		if (wire::pattern_match(h.first, t) && h.second)
			h.second(*this, t, data ? data : empty.o);
}

} // namespace

std::unique_ptr<Context> Context::connect(const char *path)
{
	if (!path)
		path = DEFAULT_SOCKET;
	struct sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	// The path needs room for its terminating zero, so one as long as sun_path is refused and the
	// copy below always fits.
	if (strlen(path) >= sizeof(sa.sun_path))
		return nullptr;
	strcpy(sa.sun_path, path);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return nullptr;
	while (::connect(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof(sa)) < 0) {
		if (errno == EINTR)
			continue;
		close(fd);
		return nullptr;
	}
	// The context now owns the descriptor and closes it in its destructor. Each failure above
	// returns null without saying which step failed.
	return std::unique_ptr<Context>(new ContextImpl(fd));
}

} // namespace ubus
