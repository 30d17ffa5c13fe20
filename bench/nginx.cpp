/*
 * Runs a private nginx as a child process and reads CPU time from /proc. The constructor makes the
 * temporary folder, Start writes the configuration there, forks, and polls the port until it
 * answers, and the destructor stops the child before deleting the folder. Two members carry the
 * state between them: an empty dir_ means there is no folder to use, and a positive pid_ means a
 * child that still has to be reaped.
 */
#include "bench/nginx.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kivo::bench {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port nobody listens on right now (another process could still take it before nginx does; Start
// then reports nginx's own error).
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into a.
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in a = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened gives an empty string, which statFields turns into an empty list.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fields of /proc/<pid>/stat after the command name (which may hold spaces): [0] is the state,
// [1] the parent, [11] utime, [12] stime.
std::vector<std::string> statFields(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is the one that counts, since the name may hold parentheses too: "7 (a) b) S 1"
  // yields "S", "1".
  const auto close = stat.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream in(stat.substr(close + 1));
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

}  // namespace

Nginx::Nginx() {
  // mkdtemp replaces the X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kivo-nginx-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    error_ = "could not make a temporary folder";
    return;
  }
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ + "/www");
  std::filesystem::create_directories(dir_ + "/temp");
  // Started as root, nginx's workers drop to an unprivileged user, who must reach the files.
  ::chmod(dir_.c_str(), 0755);
  ::chmod(www().c_str(), 0755);
}

Nginx::~Nginx() {
  // The guard matters because kill with -1 would signal every process this user may signal.
  // Waiting for the exit means the master is gone before its folder is removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool Nginx::Start(int workers, const std::string& server, const std::string& http) {
  if (dir_.empty()) return false;
  port_ = freePort();
  const std::string temp = dir_ + "/temp";
  {
    // The inner block closes the stream, so the whole configuration is on disk before nginx reads
    // it.
    std::ofstream conf(dir_ + "/nginx.conf");
    // nginx at its best for a fixed reply: no logging, files kept open, sendfile, and connections
    // kept alive for as long as the client wants (its default closes one after 1,000 requests).
    conf << "worker_processes " << workers << ";\n"
         << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 4096; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  sendfile on; tcp_nopush on; tcp_nodelay on;\n"
         << "  keepalive_requests 1000000; keepalive_timeout 75s;\n"
         << "  open_file_cache max=64 inactive=60s; open_file_cache_valid 60s;\n"
         << "  client_body_temp_path " << temp << "; proxy_temp_path " << temp << "; fastcgi_temp_path " << temp
         << "; uwsgi_temp_path " << temp << "; scgi_temp_path " << temp << ";\n"
         << http << "\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << www() << ";\n"
         << server << "\n"
         << "  }\n"
         << "}\n";
  }
  pid_ = ::fork();
  // "daemon off" keeps the master under the forked pid, the one the destructor signals. execlp
  // returns only on failure; 127 then tells the parent so, and _exit skips the exit handlers and
  // buffered output copied from the parent.
  if (pid_ == 0) {
    const std::string conf = dir_ + "/nginx.conf";
    const std::string log = dir_ + "/error.log";
    ::execlp("nginx", "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-e", log.c_str(), "-g", "daemon off;",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid_ < 0) {
    error_ = "fork failed";
    return false;
  }
  // 200 tries 50 ms apart make the 10 s limit.
  for (int i = 0; i < 200; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so its number may be reused and must not be signalled later.
      pid_ = -1;
      error_ = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "nginx is not installed (apt-get install nginx)"
                                                                : "nginx stopped: " + slurp(dir_ + "/error.log");
      return false;
    }
    if (accepts(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // pid_ stays set here, so the destructor still stops the child.
  error_ = "nginx did not accept on port " + std::to_string(port_) + ": " + slurp(dir_ + "/error.log");
  return false;
}

std::string Nginx::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<pid_t> Nginx::processes() const {
  std::vector<pid_t> out;
  if (pid_ <= 0) return out;
  out.push_back(pid_);
  const std::string master = std::to_string(pid_);
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    // A process may end between the listing and this read; its empty list fails the size check.
    const auto f = statFields(pid);
    if (f.size() > 1 && f[1] == master) out.push_back(pid);
  }
  return out;
}

double ProcessCpuSeconds(pid_t pid) {
  const auto f = statFields(pid);
  if (f.size() < 13) return 0;
  // Both figures are in clock ticks: 150 user and 50 system at 100 ticks a second give 2.0 s.
  // Children's time is not included, so workers must be added separately.
  const double ticks = static_cast<double>(std::atoll(f[11].c_str()) + std::atoll(f[12].c_str()));
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace kivo::bench
