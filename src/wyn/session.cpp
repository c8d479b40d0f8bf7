#include "wyn/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errno_text.hpp"
#include "base/format.hpp"
#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "wyn/installer.hpp"

namespace wyn {
namespace {

namespace asio = boost::asio;

// Every blocking step is a named lambda moved into spawn_blocking: g++ 12
// destroys a capturing lambda written inside a co_await expression twice.

constexpr std::string_view kLaunchFileName = "wyn_automation.json";
constexpr std::string_view kAttachFileName = "wyn_automation_attach.json";
constexpr std::string_view kPingMethod = "ping";

constexpr std::string_view kWsStartFailed = "WS server failed to start: {}";
constexpr std::string_view kJoinFailed = "join: {}";

enum class Mode { Attach, Launch };

// Each mode's texts, whole. The application and the clients match them byte
// for byte, the package name "MSIX" included.
struct ModeTexts {
  std::string_view file_name;
  std::string_view write_failed;     // {}: the system's reason
  std::string_view log_start;        // {}: the port
  std::string_view log_done;         // {}: the port
  std::string_view never_connected;  // {}: the wait's failure
};

constexpr ModeTexts texts(Mode mode) {
  if (mode == Mode::Attach) {
    return {
        kAttachFileName,
        "attach flag write failed: {}",
        "[wyn-mcp] establishing session on port {} via ATTACH (WYN already running)",
        "[wyn-mcp] session established (port {}, attached)",
        "WYN never connected its automation agent (attach): {}. The installed build must include "
        "the automation attach support — rebuild/reinstall the MSIX, or set WYN_MCP_DEV=1 to "
        "drive a dev build.",
    };
  }
  return {
      kLaunchFileName,
      "launch flag write failed: {}",
      "[wyn-mcp] establishing session on port {} via LAUNCH",
      "[wyn-mcp] session established (port {}, launched)",
      "WYN never connected its automation agent (launch): {}. The installed build must include "
      "the automation attach support — rebuild/reinstall the MSIX, or set WYN_MCP_DEV=1 to "
      "drive a dev build.",
  };
}

void fill_random(void* buf, std::size_t n) {
#if defined(__APPLE__) || (defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 36))
  ::arc4random_buf(buf, n);
#else
  // getentropy serves at most 256 bytes per call; our requests are tiny.
  if (::getentropy(buf, n) != 0) {
    std::fprintf(stderr, "getentropy failed: %s\n", std::strerror(errno));
    std::abort();
  }
#endif
}

std::uint64_t random_u64() {
  std::uint64_t v = 0;
  fill_random(&v, sizeof v);
  return v;
}

// One write per line so that concurrent writers to standard error never
// split it; a log line that cannot be written is dropped.
void log_line(std::string line) {
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

// The automation files this process wrote and has not removed yet, with
// the token each was given, so that every way out of the process can remove
// what an establishment cut short left behind. Once the process has begun to
// end, no file is written any more.
struct OwnFile {
  std::filesystem::path path;
  std::string token;
};

struct OwnFiles {
  std::mutex mu;
  std::vector<OwnFile> files;
  bool closed = false;
};

OwnFiles& own_files() {
  // Never destroyed: the process ends without running destructors, and a
  // signal may end it while any thread uses this.
  static auto* own = new OwnFiles();
  return *own;
}

// The bytes of a file that is ours are a few dozen; anything longer is not.
constexpr std::size_t kMaxOwnFileBytes = 4096;

// Whether the file is a regular file (not a link to one) whose token is ours.
// Opened without waiting: a FIFO put in its place must not hold up the end of
// the process.
bool holds_token(const std::filesystem::path& path, const std::string& token) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string text;
  char buf[1024];
  for (;;) {
    auto n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxOwnFileBytes) return false;
  }
  auto value = json::read(text);
  if (!value || !value->is_object()) return false;
  auto found = value->find("token");
  return found != value->end() && found->is_string() &&
         found->get_ref<const std::string&>() == token;
}

// The entry is made under the same lock as the write, so the end of the
// process cannot pass between the file's arrival and its entry.
Result<std::filesystem::path, std::string> write_own_automation_file(
    const std::filesystem::path& path, std::uint16_t port, const std::string& token) {
  auto& own = own_files();
  std::lock_guard lk(own.mu);
  if (own.closed) return fail(errno_text(ECANCELED));
  std::erase_if(own.files, [&](const OwnFile& f) { return f.path == path; });
  own.files.push_back({path, token});
  auto written = write_automation_file(path, port, token);
  if (!written) own.files.pop_back();
  return written;
}

// Errors are ignored: a file that is not there is the usual case.
void remove_automation_files(const std::filesystem::path& shared_dir) {
  const std::filesystem::path launch = shared_dir / kLaunchFileName;
  const std::filesystem::path attach = shared_dir / kAttachFileName;
  auto& own = own_files();
  std::lock_guard lk(own.mu);
  std::error_code ec;
  std::filesystem::remove(launch, ec);
  std::filesystem::remove(attach, ec);
  std::erase_if(own.files, [&](const OwnFile& f) { return f.path == launch || f.path == attach; });
}

AgentError join_error(const rt::JoinError& e) {
  return AgentError::Other(format_text(kJoinFailed, e.text));
}

// Returns a copy of the stored handle when it still answers a ping; drops it
// otherwise. The caller holds the session lock.
asio::awaitable<std::optional<AgentHandle>> live_connection(Session& session) {
  auto& slot = session.connection();
  if (!slot) co_return std::nullopt;
  auto ping = [handle = *slot] { return agent_call(handle, kPingMethod, Json::array()).ok(); };
  auto pinged = co_await rt::spawn_blocking(std::move(ping));
  if (pinged.ok() && *pinged) co_return *slot;
  slot.reset();
  co_return std::nullopt;
}

// A join failure of the running check counts as not running.
asio::awaitable<bool> app_running() {
  auto check = [] { return is_app_running(); };
  auto running = co_await rt::spawn_blocking(std::move(check));
  co_return running.ok() && *running;
}

// The caller holds the session lock for the whole establishment.
asio::awaitable<Result<AgentHandle, AgentError>> establish_session(Session& session, Mode mode) {
  const SessionConfig& config = session.config();
  const ModeTexts t = texts(mode);

  const std::string token = make_session_token();
  auto started =
      start_agent_ws(token, config.connect_timeout, config.io_timeout, config.reconnect_timeout);
  if (!started) co_return fail(AgentError::Other(format_text(kWsStartFailed, started.error())));
  AgentHandle handle = started->handle;
  const std::string port = std::to_string(started->port);

  log_line(format_text(t.log_start, port));

  auto written = write_own_automation_file(config.shared_dir / t.file_name, started->port, token);
  if (!written) co_return fail(AgentError::Other(format_text(t.write_failed, written.error())));

  if (mode == Mode::Launch) {
    auto launched = launch_app();
    if (!launched) {
      remove_automation_files(config.shared_dir);
      co_return fail(std::move(launched).error());
    }
  }

  const Duration limit = mode == Mode::Attach ? config.attach_wait : config.launch_wait;
  auto wait = [handle, limit] { return wait_connected(handle, limit); };
  auto waited = co_await rt::spawn_blocking(std::move(wait));
  remove_automation_files(config.shared_dir);
  if (!waited) co_return fail(join_error(waited.error()));
  if (!*waited) {
    co_return fail(
        AgentError::Other(format_text(t.never_connected, format_agent_error(waited->error()))));
  }

  session.connection() = handle;
  log_line(format_text(t.log_done, port));
  co_return handle;
}

asio::awaitable<Result<Json, AgentError>> call_blocking(AgentHandle handle, std::string method,
                                                        Json args) {
  auto call = [handle = std::move(handle), method = std::move(method), args = std::move(args)] {
    return agent_call(handle, method, args);
  };
  auto answer = co_await rt::spawn_blocking(std::move(call));
  if (!answer) co_return fail(join_error(answer.error()));
  co_return std::move(*answer);
}

}  // namespace

std::string format_session_token(std::uint64_t first, std::uint64_t second) {
  std::array<char, 33> buf{};
  std::snprintf(buf.data(), buf.size(), "%016llx%016llx", static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(second));
  return std::string(buf.data(), 32);
}

std::string make_session_token() {
  const std::uint64_t first = random_u64();
  const std::uint64_t second = random_u64();
  return format_session_token(first, second);
}

// The shared folder is writable by every local user, and the file carries
// the token: it is written owner-only, under a name nobody else can have
// prepared (O_EXCL, O_NOFOLLOW), and moved into place with rename, which
// replaces a symbolic link at the target instead of writing through it.
Result<std::filesystem::path, std::string> write_automation_file(const std::filesystem::path& path,
                                                                 std::uint16_t port,
                                                                 const std::string& token) {
  const Json object = {{"automation", true}, {"token", token}, {"ws_port", port}};
  const std::string text = json::write_compact(object);

  std::filesystem::path temp;
  int fd = -1;
  for (int tries = 0; tries < 16 && fd < 0; ++tries) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random_u64()));
    // A hidden name beside the target, so the rename stays in one folder.
    std::string name(1, '.');
    name += path.filename().string();
    name += '.';
    name += suffix;
    name += ".tmp";
    temp = path;
    temp.replace_filename(name);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return fail(errno_text(errno));
  }
  if (fd < 0) return fail(errno_text(EEXIST));

  int err = 0;
  // The file-creation mask may have taken bits from 0600; the application
  // must still be able to read it.
  if (::fchmod(fd, 0600) != 0) err = errno;
  if (err == 0) {
    if (auto written = write_all(fd, text); !written) err = written.error();
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  }
  return path;
}

void remove_own_automation_files() {
  auto& own = own_files();
  std::lock_guard lk(own.mu);
  own.closed = true;
  for (const auto& file : own.files) {
    if (holds_token(file.path, file.token)) ::unlink(file.path.c_str());
  }
  own.files.clear();
}

asio::awaitable<Result<AgentHandle, AgentError>> ensure_connection(Session& session) {
  auto guard = co_await session.lock().lock();
  auto live = co_await live_connection(session);
  if (live) co_return std::move(*live);
  const bool running = co_await app_running();
  co_return co_await establish_session(session, running ? Mode::Attach : Mode::Launch);
}

asio::awaitable<Result<Json, AgentError>> session_call(Session& session, std::string method,
                                                       Json args) {
  auto handle = co_await ensure_connection(session);
  if (!handle) co_return fail(std::move(handle).error());
  co_return co_await call_blocking(std::move(*handle), std::move(method), std::move(args));
}

asio::awaitable<std::optional<Result<Json, AgentError>>> call_if_attached(Session& session,
                                                                          std::string method,
                                                                          Json args) {
  auto guard = co_await session.lock().lock();
  auto live = co_await live_connection(session);
  guard.release();
  if (!live) co_return std::nullopt;
  co_return co_await call_blocking(std::move(*live), std::move(method), std::move(args));
}

asio::awaitable<std::optional<AgentError>> attach_if_running(Session& session) {
  auto guard = co_await session.lock().lock();
  auto live = co_await live_connection(session);
  if (live) co_return std::nullopt;
  const bool running = co_await app_running();
  if (!running) co_return std::nullopt;
  auto attached = co_await establish_session(session, Mode::Attach);
  if (!attached) co_return std::move(attached).error();
  co_return std::nullopt;
}

}  // namespace wyn
