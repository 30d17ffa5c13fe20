#include "server/http/transport.h"

#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

#include "server/http/connection.h"

namespace kivo::server::http {

namespace {

// At the connection cap, a share of it is kept for addresses that hold few connections, so a flood
// from a handful of addresses cannot shut everyone else out: a quarter of the cap, and "few" is a
// sixteenth of the per-address cap (between 2 and 16).
int reserved_share(const Limits& l) { return l.max_connections / 4; }
int few_connections(const Limits& l) { return std::clamp(l.max_connections_per_address / 16, 2, 16); }

std::string random_prefix() {
  std::random_device rd;
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", rd());
  return buf;
}

}  // namespace

Transport::Impl::Impl(Limits l, Application a)
    : limits(l),
      app(std::move(a)),
      id_prefix(random_prefix()),
      ioc(std::max(1, l.io_threads)) {
  // Streamed replies' later steps: a thread per eight cores (at least one). Each list being made
  // also keeps a database backend busy: on eight cores, a thread per four cores made four lists at
  // once about 1.7 times quicker, but raised the other routes' p99 beside them more (/v1/auth/me
  // 1.9-2.8 times its p99 alone, against 1.6-2.5 with one per eight).
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  workers = std::make_unique<WorkerPool>(limits.workers, std::max(1, cores / 8));
  pool = workers.get();
}

Transport::Impl::~Impl() {
  workers.reset();
  apart.reset();
  dying = true;
  grace_timer.reset();
  drain_timer.reset();
  retry_timer.reset();
  acceptor.reset();
}

// --- accepting and stopping ---

void Transport::Impl::accept() {
  acceptor->async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (!acceptor || !acceptor->is_open() || stopping.load()) return;
    if (ec) {
      // Out of descriptors and the like: wait a moment rather than spin.
      retry_timer.emplace(control, std::chrono::milliseconds(100));
      retry_timer->async_wait([this](beast::error_code e) {
        if (!e && acceptor && acceptor->is_open() && !stopping.load()) accept();
      });
      return;
    }
    admit(std::move(socket));
    accept();
  });
}

void Transport::Impl::admit(tcp::socket socket) {
  beast::error_code ec;
  const auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  std::string address = remote.address().to_string();
  std::shared_ptr<Connection> victim;
  {
    std::lock_guard lock(mu);
    int& mine = per_address[address];
    const bool light = mine < few_connections(limits);
    const int ceiling = light ? limits.max_connections : limits.max_connections - reserved_share(limits);
    if (mine < limits.max_connections_per_address && open >= ceiling) victim = pick_victim(light, mine);
    if (mine >= limits.max_connections_per_address || (open >= ceiling && !victim)) {
      if (mine == 0) per_address.erase(address);
      // Over a cap: the connection is closed unread.
      socket.close(ec);
      return;
    }
    ++mine;
    ++open;
  }
  // The newcomer is counted already; the cap is over by one until the victim has gone, or for as
  // long as a request it received meanwhile keeps it.
  if (victim) victim->evict();
  socket.set_option(tcp::no_delay(true), ec);
  auto c = std::make_shared<Connection>(*this, std::move(socket), std::move(address));
  {
    std::lock_guard lock(mu);
    connections.emplace(c.get(), c);
  }
  c->start();
}

// Only a connection waiting on its client can go: first the one that has waited longest in a
// request head, the first or a later one (a client yet to send the request it began loses only
// its place, and a trickle of bytes, before or after a whole request, is how a flood holds
// places), then the longest-idle kept-alive connection of the address holding the most. A
// newcomer from an address holding many takes only from an address holding at least as many,
// never from the addresses with few, which is what keeps them served through a flood.
std::shared_ptr<Connection> Transport::Impl::pick_victim(bool newcomer_is_light, int newcomer_holds) {
  const int few = few_connections(limits);
  // The smallest rank goes.
  using Rank = std::tuple<Connection::Waiting, int, std::int64_t>;
  Connection* best = nullptr;
  Rank best_rank;
  for (auto& [c, _] : connections) {
    // A connection in its destructor waits on mu for its entry to go, so c is still whole here.
    const Connection::Waiting waiting = c->waiting();
    const std::int64_t since = c->waiting_since();
    if (waiting == Connection::Waiting::kNot || since == 0 || c->evicting_.load()) continue;
    auto it = per_address.find(c->address());
    const int holds = it == per_address.end() ? 0 : it->second;
    if (!newcomer_is_light && (holds < few || holds < newcomer_holds)) continue;
    const Rank rank{waiting, waiting == Connection::Waiting::kHead ? 0 : -holds, since};
    if (best == nullptr || rank < best_rank) {
      best = c;
      best_rank = rank;
    }
  }
  if (best == nullptr) return nullptr;
  auto victim = connections[best].lock();
  if (victim) victim->evicting_ = true;
  return victim;
}

void Transport::Impl::connection_closed(Connection* c, const std::string& address) {
  bool last = false;
  {
    std::lock_guard lock(mu);
    connections.erase(c);
    if (auto it = per_address.find(address); it != per_address.end() && --it->second <= 0) per_address.erase(it);
    --open;
    last = open == 0;
  }
  if (last && stopping.load() && !dying.load()) net::post(control, [this] { finish(); });
}

void Transport::Impl::begin_stop() {
  drain_until = SteadyClock::now() + limits.drain_time;
  beast::error_code ec;
  if (acceptor) acceptor->close(ec);
  retry_timer.reset();
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mu);
    if (open == 0) return finish();
    for (auto& [_, w] : connections)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) c->close_if_idle();
  live.clear();
  drain_timer.emplace(control, *drain_until);
  drain_timer->async_wait([this](beast::error_code e) {
    if (e) return;
    if (drain_end) drain_end();
    std::vector<std::shared_ptr<Connection>> rest;
    {
      std::lock_guard lock(mu);
      for (auto& [_, w] : connections)
        if (auto c = w.lock()) rest.push_back(std::move(c));
    }
    for (auto& c : rest) c->force_close();
    finish();
  });
}

// --- the transport ---

Transport::Transport(Limits limits, Application app) : impl_(std::make_shared<Impl>(limits, std::move(app))) {}

Transport::~Transport() {
  stop();
  impl_.reset();
}

void Transport::answer_on_io_thread(std::string method, std::string path) {
  impl_->io_routes.emplace_back(std::move(method), std::move(path));
}

void Transport::answer_apart(std::string method, std::string path) {
  if (!impl_->apart) impl_->apart = std::make_unique<WorkerPool>(1);
  impl_->apart_routes.emplace_back(std::move(method), std::move(path));
}

void Transport::on_drain_end(std::function<void()> cut) { impl_->drain_end = std::move(cut); }

void Transport::on_reply_under_way(std::function<ReplyEnd(Exchange&)> follow) {
  impl_->reply_under_way = std::move(follow);
}

Result<int> Transport::bind(const std::string& host, int port) {
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto found = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) return fail("listen on " + host + ": " + (ec ? ec.message() : "no address"));
  const tcp::endpoint ep = found.begin()->endpoint();
  tcp::acceptor a(impl_->control);
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  // The kernel caps the backlog at net.core.somaxconn; a burst of connects waits here rather than
  // being reset.
  if (!ec) a.listen(std::max(1024, static_cast<int>(net::socket_base::max_listen_connections)), ec);
  if (ec) return fail("listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  const int bound = a.local_endpoint(ec).port();
  impl_->acceptor.emplace(std::move(a));
  return bound;
}

Result<void> Transport::run() {
  Impl& m = *impl_;
  if (m.stopping.load()) return {};
  if (!m.acceptor) return fail("serve: nothing is bound");
  m.work.emplace(net::make_work_guard(m.ioc));
  net::post(m.control, [&m] { m.accept(); });
  std::vector<std::thread> threads;
  for (int i = 1; i < std::max(1, m.limits.io_threads); ++i) threads.emplace_back([&m] { m.ioc.run(); });
  m.ioc.run();
  for (auto& t : threads) t.join();
  // Requests whose connection went during the drain may still be running: they have what is left of
  // the drain's time, not a time of their own, so a stop ends within the one limit it announces.
  m.workers->wait_idle(m.drain_until.value_or(SteadyClock::now() + m.limits.drain_time));
  return {};
}

void Transport::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  net::post(impl_->control, [m = impl_.get()] { m->begin_stop(); });
}

void Transport::stop_after(std::chrono::seconds grace) {
  if (!impl_ || impl_->stopping.load() || impl_->leaving.exchange(true)) return;
  if (grace <= std::chrono::seconds(0)) return stop();
  net::post(impl_->control, [m = impl_.get(), grace] {
    m->grace_timer.emplace(m->control, grace);
    m->grace_timer->async_wait([m](beast::error_code ec) {
      if (!ec && !m->stopping.exchange(true)) m->begin_stop();
    });
  });
}

bool Transport::stopping() const { return impl_->stopping.load() || impl_->leaving.load(); }

namespace {

std::string seconds(SteadyClock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

std::string count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::string Transport::stalled() const {
  const WorkerPool::Progress p = impl_->workers->progress();
  const auto limit = impl_->limits.stall_limit;
  std::string why;
  auto say = [&why, limit](const WorkerPool::Lane& lane, std::string_view who, std::string_view task,
                           std::string_view one, std::string_view many) {
    if (lane.stalled < limit) return;
    if (!why.empty()) why += "; ";
    why += "no " + std::string(who) + " has started or finished " + std::string(task) + " for " + seconds(lane.stalled) +
           " (" + std::to_string(lane.running) + " of " + std::to_string(lane.threads) + " busy) while " +
           count(lane.queued, one, many);
  };
  say(p.requests, "request worker", "a request", "request waits", "requests wait");
  say(p.long_work, "thread making replies in steps", "a step", "step waits", "steps wait");
  return why;
}

std::string Transport::still_running() const {
  const WorkerPool::Progress p = impl_->workers->progress();
  std::string what;
  auto say = [&what](const WorkerPool::Lane& lane, std::string_view one, std::string_view many) {
    if (lane.running == 0 && lane.queued == 0) return;
    if (!what.empty()) what += "; ";
    what += count(lane.running, one, many) + " running";
    if (lane.running > 0) what += " (the longest for " + seconds(lane.oldest_running) + ")";
    what += ", " + std::to_string(lane.queued) + " waiting";
  };
  say(p.requests, "request", "requests");
  say(p.long_work, "step of a reply", "steps of replies");
  return what;
}

}  // namespace kivo::server::http
