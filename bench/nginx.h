// nginx (the system's, found on PATH) as a yardstick beside the service: on loopback, with a prefix
// and a configuration of its own in a fresh temporary folder, run in the foreground as this
// process's child, and stopped (its folder removed) when the object goes. Nothing of a system-wide
// nginx is read or touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kivo::bench {

class Nginx {
 public:
  // Makes the folder; the files to serve go under www() before Start.
  Nginx();
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Starts nginx with `workers` worker processes. `server` is placed inside the one server block
  // (which listens on 127.0.0.1:port() with root www()), `http` inside the http block beside it.
  // False, with the reason in error(), when nginx is missing or did not accept within 10 s.
  bool Start(int workers, const std::string& server, const std::string& http = "");

  const std::string& dir() const { return dir_; }
  std::string www() const { return dir_ + "/www"; }
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  const std::string& error() const { return error_; }

  // The master and its workers (whose CPU counts as nginx's); empty before Start.
  std::vector<pid_t> processes() const;

 private:
  std::string dir_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// CPU time (user + system) a process has used so far, in seconds; 0 when it cannot be read.
double ProcessCpuSeconds(pid_t pid);

}  // namespace kivo::bench
