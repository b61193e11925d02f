// The single-instance guard on Linux: an flock()ed lock file and a Unix socket in the user's
// runtime directory. When other users could put files there (the runtime directory is unset and
// the fallback is shared, or it is a sticky shared folder), they could hold the lock or stand in
// for the running instance: the guard then keeps its files in a private folder of the user's own
// instead (<cache dir>/<identifier>, mode 0700), and says so at debug level.
//
//   <runtime dir>/<identifier>-sim   lock file; the first instance holds an exclusive flock on
//                                    it for its whole life (the kernel drops it if it dies).
//                                    Opened without following a symbolic link, and used only
//                                    when it is a regular file of this user.
//   <runtime dir>/<identifier>-siw   stream socket, mode 0600, on which the first instance
//                                    listens; only the lock holder removes or creates it, and
//                                    it never removes anything there but a socket
//
// One connection carries one request and its one-byte reply, framed as single_instance_codec.hpp
// says. The payload of kind 1543 is the current forwarded-launch format, which a later launch
// sends; one that the desktop gave a startup id sends kind 1544, the id followed by the same
// payload, and the running instance takes the focus under that id. Kind 1542 (the legacy format)
// is accepted too; other kinds are answered and ignored.
//
// The first instance serves the socket on the default GLib main context, which the event loop
// runs, and never blocks on a client: sockets are non-blocking, a request is capped in size, a
// client that sends nothing for a second or has not sent a whole request in time is dropped,
// and when all client places are taken the oldest client makes room for a new one, so that idle
// connections never keep a launch waiting.
//
// Diagnostics go to the GLib log domain "quillon-single-instance" at warning level. The guard
// installs a handler for that domain which drops them unless G_MESSAGES_DEBUG names the domain
// (or "all"), so by default nothing is written. Failures that leave launches without a hand-over
// are the exception and are written at the default level: a first instance that cannot listen,
// and a later launch that could not hand itself over. What the guard did (a launch handed over,
// and to whom; a private folder used) is written at debug level in the framework's log domain,
// which G_MESSAGES_DEBUG=deskview shows.
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "deskview/platform/glib.hpp"
#include "deskview/platform/posix.hpp"
#include "single_instance.hpp"
#include "single_instance_codec.hpp"

namespace quillon {
namespace single_instance {
namespace {

constexpr char kLogDomain[] = "quillon-single-instance";

// Clients served at once; a further connection takes the place of the oldest.
constexpr std::size_t kMaxClients = 32;
// Connections accepted per turn of the event loop: between two turns every client whose request
// has arrived is read, so a burst of connections cannot push a waiting launch out.
constexpr std::size_t kAcceptPerTurn = 4;
// A client must have sent its whole request by then; the sender stops waiting at that point too.
constexpr unsigned kClientTimeoutMs = kForwardTimeoutMs;
// ... and is dropped once it has sent nothing for this long. A later launch sends its whole
// request as soon as it is connected.
constexpr unsigned kClientIdleMs = 1000;
// Bytes read from one client per turn of the event loop.
constexpr std::size_t kReadPerTurn = 256 * 1024;

// --- diagnostics ---

bool domain_enabled() {
  const char* wanted = g_getenv("G_MESSAGES_DEBUG");
  if (!wanted) return false;
  const std::string_view list(wanted);
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(" ,", start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view word = list.substr(start, end - start);
    if (word == "all" || word == kLogDomain) return true;
    start = end + 1;
  }
  return false;
}

void drop_unless_enabled(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (domain_enabled()) g_log_default_handler(domain, level, message, nullptr);
}

void warn(const std::string& text) {
  static const guint handler = g_log_set_handler(
      kLogDomain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
      drop_unless_enabled, nullptr);
  (void)handler;
  g_log(kLogDomain, G_LOG_LEVEL_WARNING, "%s", text.c_str());
}

// What the guard did, at debug level in the framework's log domain, which G_MESSAGES_DEBUG=deskview
// shows along with the window's own debug messages.
void debug(const std::string& text) { g_log("deskview", G_LOG_LEVEL_DEBUG, "%s", text.c_str()); }

// A warning that is written whatever G_MESSAGES_DEBUG says: a failure the user must hear of.
void report(const std::string& text) { g_log_default_handler(kLogDomain, G_LOG_LEVEL_WARNING, text.c_str(), nullptr); }

std::string describe_errno(int error) { return std::strerror(error); }

// --- owners ---

using deskview::platform::GSourcePtr;
using deskview::platform::UniqueFd;

template <class F>
GSourcePtr attach(GSource* source, F* target, GSourceFunc callback) {
  g_source_set_callback(source, callback, target, nullptr);
  g_source_attach(source, nullptr);  // the default main context, which the event loop runs
  return GSourcePtr::adopt(source);
}

// --- shared helpers ---

std::string runtime_dir() {
  const char* dir = g_get_user_runtime_dir();
  return dir ? dir : "";
}

// Why another user could put or replace files in `dir`, or nothing when only this user can: a
// folder of this user's that nobody else may write. A folder that cannot be read gives nothing
// either: opening the lock file there fails and says why.
std::optional<std::string> open_to_others(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  if (st.st_uid != geteuid()) return "it belongs to uid " + std::to_string(st.st_uid);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("others may write in it (mode ") + mode + ")";
  }
  return std::nullopt;
}

// A folder of this user's alone for the guard's files, inside a folder of the user's own that
// nobody else may write (the cache folder, or ~/.cache): `<that folder>/<identifier>`, mode 0700.
deskview::Result<std::string> private_folder(const std::string& id) {
  std::vector<std::string> bases = {g_get_user_cache_dir(), std::string(g_get_home_dir()) + "/.cache"};
  for (const std::string& base : bases) {
    struct stat st {};
    if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || open_to_others(base)) continue;
    const std::string folder = base + "/" + id;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return deskview::Error{"cannot create " + folder + ": " + describe_errno(errno)};
    // Nobody else can have put anything there; still, only a real folder of this user's serves.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
      return deskview::Error{folder + " is not a folder of this user's"};
    if ((st.st_mode & 077) && ::chmod(folder.c_str(), 0700) != 0)
      return deskview::Error{"cannot make " + folder + " private: " + describe_errno(errno)};
    return folder;
  }
  return deskview::Error{"no folder of this user's that only this user may write"};
}

// Where the guard keeps its lock file and socket: the user's runtime folder, unless other users
// could put files there (a shared fallback, or a sticky shared folder), which would let them
// hold the lock or stand in for the running instance; then a private folder of the user's own.
deskview::Result<std::string> guard_folder(const std::string& id) {
  const std::string dir = runtime_dir();
  const auto shared = open_to_others(dir);
  if (!shared) return dir;
  auto folder = private_folder(id);
  if (!folder)
    return deskview::Error{"the runtime folder " + dir + " is open to other users (" + *shared + ") and " +
                           folder.error().message};
  debug("single_instance: the runtime folder " + dir + " is open to other users (" + *shared + "); using " + *folder);
  return folder;
}

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::optional<ucred> peer(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof(cred)) return std::nullopt;
  return cred;
}

std::optional<uid_t> peer_uid(int fd) {
  const auto cred = peer(fd);
  return cred ? std::optional<uid_t>(cred->uid) : std::nullopt;
}

// --- the first instance ---

class Listener;

struct Client {
  Listener* listener;
  UniqueFd fd;
  std::string buffer;
  std::chrono::steady_clock::time_point deadline;  // for the whole request
  GSourcePtr io;
  GSourcePtr timeout;  // the idle limit, or what is left until the deadline if that is sooner
};

// Accepts connections of the same user and hands complete launch messages to the callback.
class Listener {
 public:
  Listener(deskview::App& app, SecondLaunchCallback callback, UniqueFd fd)
      : app_(app), callback_(std::move(callback)), fd_(std::move(fd)) {
    accepting_ = attach(g_unix_fd_source_new(fd_.get(), G_IO_IN), this, G_SOURCE_FUNC(&Listener::on_listen));
  }

 private:
  static gboolean on_listen(gint, GIOCondition, gpointer data) {
    static_cast<Listener*>(data)->accept_pending();
    return G_SOURCE_CONTINUE;
  }

  void accept_pending() {
    for (std::size_t accepted = 0; accepted < kAcceptPerTurn; ++accepted) {
      UniqueFd fd(accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) return;  // EAGAIN: none left; other errors: try again on the next wake-up
      // Only this user's own launches may talk to this instance.
      if (peer_uid(fd.get()) != geteuid()) continue;
      // Full: the oldest client, which has had the longest to send its request, goes without
      // an answer. A real launch is served within one turn of the loop and is never the oldest
      // for long.
      if (clients_.size() >= kMaxClients) take(clients_.front().get());
      auto client = std::make_unique<Client>();
      client->listener = this;
      client->fd = std::move(fd);
      client->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
      client->io = attach(g_unix_fd_source_new(client->fd.get(), G_IO_IN), client.get(),
                          G_SOURCE_FUNC(&Listener::on_client_readable));
      arm_idle_timer(client.get());
      clients_.push_back(std::move(client));
    }
  }

  // (Re)starts the client's timer: the idle limit, or the rest of its time if that is less.
  static void arm_idle_timer(Client* client) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(client->deadline - std::chrono::steady_clock::now())
            .count();
    const auto wait = static_cast<guint>(std::clamp<long long>(left, 0, kClientIdleMs));
    client->timeout = attach(g_timeout_source_new(wait), client, G_SOURCE_FUNC(&Listener::on_client_timeout));
  }

  static gboolean on_client_timeout(gpointer data) {
    auto* client = static_cast<Client*>(data);
    client->listener->take(client);  // dropped without an answer
    return G_SOURCE_CONTINUE;        // the source is already destroyed
  }

  static gboolean on_client_readable(gint, GIOCondition, gpointer data) {
    auto* client = static_cast<Client*>(data);
    client->listener->read_from(client);
    return G_SOURCE_CONTINUE;  // the source is destroyed when the client is done
  }

  // Removes a client from the list; the caller owns it from then on.
  std::unique_ptr<Client> take(Client* client) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.get() == client; });
    std::unique_ptr<Client> owned = std::move(*it);
    clients_.erase(it);
    return owned;
  }

  static void reply(const Client& client, Reply code) {
    // A fresh socket always has room for one byte; a client that has gone away gets nothing.
    const auto byte = static_cast<unsigned char>(code);
    (void)send(client.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void read_from(Client* client) {
    std::string& buf = client->buffer;
    RequestHeader header = read_request_header(buf);
    bool eof = false;
    std::size_t read_this_turn = 0;
    while (read_this_turn < kReadPerTurn) {
      // The header first, then exactly the payload it announces: nothing past the end of the
      // request is read, and anything the client sends after it is ignored.
      const std::size_t whole = kRequestHeaderSize + (header.state == RequestHeader::State::kValid ? header.length : 0);
      const std::size_t want = std::min(whole - buf.size(), kReadPerTurn - read_this_turn);
      if (want == 0) break;
      const std::size_t old = buf.size();
      buf.resize(old + want);
      const ssize_t n = recv(client->fd.get(), buf.data() + old, want, 0);
      buf.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
      if (n > 0) {
        read_this_turn += static_cast<std::size_t>(n);
        // Refuse what is not a request as soon as it shows.
        if (old < kRequestHeaderSize) header = read_request_header(buf);
        if (header.state == RequestHeader::State::kMalformed) {
          reply(*take(client), Reply::kMalformed);
          return;
        }
        if (header.state == RequestHeader::State::kTooLarge) {
          reply(*take(client), Reply::kTooLarge);
          return;
        }
        continue;
      }
      if (n == 0)
        eof = true;
      else if (errno == EINTR)
        continue;
      else if (errno != EAGAIN && errno != EWOULDBLOCK)
        eof = true;  // a broken connection
      break;
    }

    if (header.state == RequestHeader::State::kValid && buf.size() == kRequestHeaderSize + header.length) {
      deliver(take(client), header.kind);
    } else if (eof) {
      // The client stopped sending before a whole request: answer it, in case it still listens.
      reply(*take(client), Reply::kMalformed);
    } else if (read_this_turn > 0) {
      arm_idle_timer(client);  // it is sending: a fresh second
    }
  }

  void deliver(std::unique_ptr<Client> client, std::uint32_t kind) {
    // Nothing of the client can fire again; free it from its sources before the callback runs.
    client->io.reset();
    client->timeout.reset();
    const std::string_view payload = std::string_view(client->buffer).substr(kRequestHeaderSize);
    std::optional<ForwardedLaunch> launch;
    std::string startup_id;
    if (kind == kStartupFormat) {
      auto decoded = decode_startup_launch(payload);
      if (!decoded) {
        warn("single_instance refused a later launch: " + decoded.error().message);
        reply(*client, Reply::kMalformed);
        return;
      }
      startup_id = std::move(decoded->startup_id);
      launch = std::move(decoded->launch);
    } else {
      launch = decode_launch(kind, payload);
    }
    if (launch) {
      warn("single_instance took a later launch");
      // The callback may run the clean-up, which destroys this listener: use locals only.
      SecondLaunchCallback callback = callback_;
      callback(app_, std::move(launch->args), std::move(launch->cwd), std::move(startup_id));
    }
    reply(*client, Reply::kTaken);
  }

  deskview::App& app_;
  SecondLaunchCallback callback_;
  UniqueFd fd_;
  GSourcePtr accepting_;
  std::vector<std::unique_ptr<Client>> clients_;
};

// The instance lock of the first instance, in the application's resource table. Releasing it
// stops listening, removes the socket while the lock is still held, then drops the lock.
class InstanceLock final : public deskview::Resource {
 public:
  InstanceLock(UniqueFd lock, std::string socket_path, std::unique_ptr<Listener> listener)
      : lock_(std::move(lock)), socket_path_(std::move(socket_path)), listener_(std::move(listener)) {}

  ~InstanceLock() override {
    if (listener_) {
      listener_.reset();
      ::unlink(socket_path_.c_str());
    }
    lock_.reset();
  }

 private:
  UniqueFd lock_;
  std::string socket_path_;
  std::unique_ptr<Listener> listener_;
};

// Creates the listening socket. Called only while holding the lock, so a socket left by an
// instance that died is ours to remove.
deskview::Result<UniqueFd> listen_on(const std::string& path) {
  sockaddr_un address;
  if (!fill_address(path, address)) return deskview::Error{"the socket path is too long: " + path};
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return deskview::Error{"cannot create a socket: " + describe_errno(errno)};
  // A socket left there is a dead instance's; anything else is not ours to remove.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return deskview::Error{path + " exists and is not a socket; remove it to let later launches hand over"};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return deskview::Error{"cannot remove the stale socket " + path + ": " + describe_errno(errno)};
  } else if (errno != ENOENT) {
    return deskview::Error{"cannot inspect " + path + ": " + describe_errno(errno)};
  }
  // Readable and writable by the owner only, from the moment it exists.
  const mode_t old_mask = umask(0177);
  const int bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  const int bind_error = errno;
  umask(old_mask);
  if (bound != 0) return deskview::Error{"cannot bind " + path + ": " + describe_errno(bind_error)};
  if (listen(fd.get(), SOMAXCONN) != 0) {
    const int e = errno;
    ::unlink(path.c_str());
    return deskview::Error{"cannot listen on " + path + ": " + describe_errno(e)};
  }
  return fd;
}

// --- a later launch ---

std::string current_dir() {
  std::vector<char> buf(4096);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE || buf.size() > (1u << 20)) return {};  // unreadable: sent as empty
    buf.resize(buf.size() * 2);
  }
}

// This process's arguments, program path first, exactly as it was started with them.
std::vector<std::string> command_line() {
  std::vector<std::string> args;
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return args;
  std::string raw;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof(chunk));
    if (n > 0)
      raw.append(chunk, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR)
      continue;
    else
      break;
  }
  // Every argument ends with a NUL, the last one included.
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Tries to reach the first instance: kSearchAttempts connections, sleeping after each miss.
UniqueFd search(const std::string& path) {
  sockaddr_un address;
  const bool addressable = fill_address(path, address);
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    if (addressable) {
      UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      // Non-blocking: a full backlog counts as a miss instead of blocking here.
      if (fd && connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kSearchSleepMs));
  }
  return {};
}

// Sends the request and waits for the reply, kForwardTimeoutMs in all. Returns 0 when the first
// instance took the message, otherwise an errno value saying why not.
int forward(int fd, std::string_view request) {
  // The listener must be this user's own instance: nobody else gets our command line.
  if (peer_uid(fd) != geteuid()) return EPERM;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(kForwardTimeoutMs);
  std::size_t sent = 0;
  bool can_send = true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, static_cast<short>(POLLIN | (can_send && sent < request.size() ? POLLOUT : 0)), 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) return errno;
    if (ready <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      unsigned char code = 0;
      const ssize_t n = recv(fd, &code, 1, MSG_DONTWAIT);
      if (n == 1) {
        if (code == static_cast<unsigned char>(Reply::kTaken)) return 0;
        return code == static_cast<unsigned char>(Reply::kTooLarge) ? EMSGSIZE : EBADMSG;
      }
      if (n == 0) return ECONNRESET;  // closed without an answer
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // The peer stopped reading; an answer it sent first may still be waiting.
      else if (errno == EPIPE || errno == ECONNRESET)
        can_send = false;
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    }
  }
}

// The startup id the desktop gave this launch: the Wayland activation token, else the X11
// startup-notification id. Empty when there is none, or when it is no usable id.
std::string startup_id() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(name);
    if (!value || !*value) continue;
    if (valid_startup_id(value)) return value;
    debug(std::string("single_instance: ") + name + " is no startup id; the launch goes without it");
  }
  return {};
}

// The message for this launch: with its startup id when it has one.
struct LaunchMessage {
  std::uint32_t kind;
  std::string payload;
};

deskview::Result<LaunchMessage> launch_message() {
  auto payload = encode_launch(current_dir(), command_line());
  if (!payload) return payload.error();
  const std::string id = startup_id();
  if (id.empty()) return LaunchMessage{kCurrentFormat, std::move(payload).value()};
  auto with_id = encode_startup_launch(id, *payload);
  if (!with_id) return with_id.error();
  return LaunchMessage{kStartupFormat, std::move(with_id).value()};
}

// A launch that did not reach the running instance says so at the default level: the user
// started the program and nothing happened. One that did says so at debug level, and to whom.
[[noreturn]] void hand_over_and_exit(deskview::App& app, const std::string& socket_path) {
  auto message = launch_message();
  auto request =
      message ? frame_request(message->kind, message->payload) : deskview::Result<std::string>(message.error());
  if (!message) {
    report("single_instance cannot forward this launch: " + message.error().message);
  } else if (UniqueFd fd = search(socket_path); !fd) {
    report(kNotFoundWarning);
  } else if (!request) {
    report(forward_failed_warning(EMSGSIZE));
  } else if (const int error = forward(fd.get(), *request); error != 0) {
    report(forward_failed_warning(static_cast<unsigned long>(error)));
  } else {
    const auto cred = peer(fd.get());
    debug("single_instance: handed this launch over to the running instance (process " +
          (cred ? std::to_string(cred->pid) : std::string("?")) + ") at " + socket_path);
  }
  app.cleanup_before_exit();
  std::fflush(nullptr);
  std::exit(0);
}

// Opens (creating it if need be) the lock file. A symbolic link there is never followed, so the
// guard cannot be made to create or lock a file elsewhere, and only a regular file of this user
// serves as the lock.
deskview::Result<UniqueFd> open_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd) {
    const int e = errno;
    if (e == ELOOP) return deskview::Error{"the lock file " + path + " is a symbolic link"};
    return deskview::Error{"cannot open the lock file " + path + ": " + describe_errno(e)};
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0)
    return deskview::Error{"cannot inspect the lock file " + path + ": " + describe_errno(errno)};
  if (!S_ISREG(st.st_mode)) return deskview::Error{"the lock file " + path + " is not a regular file"};
  if (st.st_uid != geteuid()) return deskview::Error{"the lock file " + path + " belongs to another user"};
  // Ours, but left writable for others (by hand, or a restored backup): nobody else may touch it.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && fchmod(fd.get(), 0600) != 0)
    return deskview::Error{"cannot make the lock file " + path + " private: " + describe_errno(errno)};
  return fd;
}

class SingleInstancePlugin final : public deskview::Plugin {
 public:
  explicit SingleInstancePlugin(SecondLaunchCallback callback) : callback_(std::move(callback)) {}

  std::string name() const override { return "single-instance"; }

  deskview::Result<void> setup(deskview::App& app) override {
    // The builder has checked the identifier: it is one safe file name.
    const std::string& id = app.config().identifier;
    auto folder = guard_folder(id);
    if (!folder) {
      warn("single_instance runs without a guard: " + folder.error().message);
      return {};
    }
    const std::string& dir = *folder;
    const std::string lock_path = dir + "/" + id + kLockSuffix;
    const std::string socket_path = dir + "/" + id + kListenerSuffix;

    auto lock = open_lock_file(lock_path);
    if (!lock) {
      warn("single_instance runs without a guard: " + lock.error().message);
      return {};
    }
    int locked;
    do locked = flock(lock->get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) hand_over_and_exit(app, socket_path);
      warn("single_instance runs without a guard: cannot lock " + lock_path + ": " + describe_errno(errno));
      return {};
    }

    std::unique_ptr<Listener> listener;
    if (auto fd = listen_on(socket_path)) {
      listener = std::make_unique<Listener>(app, callback_, std::move(fd).value());
    } else {
      // Still the first instance: later launches find no listener, give up and end.
      report("single_instance cannot accept later launches: " + fd.error().message);
    }
    app.resources().add(std::make_unique<InstanceLock>(std::move(lock).value(), socket_path, std::move(listener)));
    return {};
  }

 private:
  SecondLaunchCallback callback_;
};

}  // namespace
}  // namespace single_instance

std::unique_ptr<deskview::Plugin> make_single_instance(SecondLaunchCallback on_second_launch) {
  return std::make_unique<single_instance::SingleInstancePlugin>(std::move(on_second_launch));
}

}  // namespace quillon
