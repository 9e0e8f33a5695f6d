#include "tools/vekorv/serve/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include "tools/vekorv/serve/route.h"

namespace vekserve {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for events: > 0 ready, 0 time is up, < 0 failed.
int Wait(socket_t s, short events, int ms) {
  pollfd p{s, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  return r;
}

void NameOf(const sockaddr_storage& a, std::string* ip, int* port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    *port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    *port = ntohs(v6.sin6_port);
  } else {
    *port = -1;
  }
  *ip = text;
}

// The bytes of one connection: what was read ahead while waiting for a request head first,
// then the socket, with the read and write timeouts of the HTTP layer.
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, int readMs, int writeMs)
      : sock_(sock), readMs_(readMs), writeMs_(writeMs) {}

  bool is_readable() const override {
    return pos_ < buf_.size() || Wait(sock_, POLLIN, readMs_) > 0;
  }
  bool is_writable() const override { return Wait(sock_, POLLOUT, writeMs_) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ < buf_.size()) {
      size_t n = std::min(size, buf_.size() - pos_);
      std::memcpy(ptr, buf_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (Wait(sock_, POLLIN, readMs_) <= 0) return -1;
    ssize_t r;
    do {
      r = ::recv(sock_, ptr, size, 0);
    } while (r < 0 && errno == EINTR);
    return r;
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (Wait(sock_, POLLOUT, writeMs_) <= 0) return -1;
    ssize_t r;
    do {
      r = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) a.ss_family = AF_UNSPEC;
    NameOf(a, &ip, &port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) a.ss_family = AF_UNSPEC;
    NameOf(a, &ip, &port);
  }
  socket_t socket() const override { return sock_; }

  enum class Head { kWhole, kGone, kLate, kTooLarge };

  // Reads until a whole request head (up to its empty line) is buffered: the first byte within
  // idleMs, the rest within headMs of the first.
  Head ReadHead(int idleMs, int headMs, size_t maxBytes, const std::function<bool()>& stop) {
    buf_.erase(0, pos_);
    pos_ = 0;
    scanned_ = 0;
    Clock::time_point until =
        Clock::now() + std::chrono::milliseconds(buf_.empty() ? idleMs : headMs);
    for (;;) {
      bool whole = HeadEnds();
      if (scanned_ > maxBytes) return Head::kTooLarge;
      if (whole) return Head::kWhole;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return buf_.empty() ? Head::kGone : Head::kLate;
      if (stop()) return Head::kGone;
      // In slices, so that a stopping server is seen soon.
      int ready = Wait(sock_, POLLIN, static_cast<int>(std::min<int64_t>(left, 200)));
      if (ready < 0) return Head::kGone;
      if (ready == 0) continue;
      char chunk[8192];
      ssize_t r;
      do {
        r = ::recv(sock_, chunk, sizeof chunk, 0);
      } while (r < 0 && errno == EINTR);
      if (r <= 0) return Head::kGone;
      if (buf_.empty()) until = Clock::now() + std::chrono::milliseconds(headMs);
      buf_.append(chunk, static_cast<size_t>(r));
    }
  }

 private:
  // True once the buffer holds the empty line that ends a head (scanned_ is then the head's
  // length); each byte is looked at once.
  bool HeadEnds() {
    for (; scanned_ < buf_.size(); ++scanned_) {
      if (buf_[scanned_] != '\n') continue;
      bool end = (scanned_ >= 1 && buf_[scanned_ - 1] == '\n') ||
                 (scanned_ >= 2 && buf_[scanned_ - 1] == '\r' && buf_[scanned_ - 2] == '\n');
      if (end) {
        ++scanned_;  // the head's length
        return true;
      }
    }
    return false;
  }

  socket_t sock_;
  int readMs_, writeMs_;
  std::string buf_;
  size_t pos_ = 0;
  size_t scanned_ = 0;
};

// A whole answer written directly, for a connection that is let go before the HTTP layer sees
// a request.
void SendAndClose(httplib::Stream& strm, const char* status, const char* text) {
  std::string body = std::string("{\"error\":\"") + text + "\"}";
  std::string out = std::string("HTTP/1.1 ") + status +
                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  strm.write(out.data(), out.size());
}

std::string PeerAddress(socket_t sock) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  std::string ip;
  int port = 0;
  NameOf(a, &ip, &port);
  return ip;
}

}  // namespace

Listener::Listener(ListenerLimits limits) : limits_(limits) {
  // A thread for every connection let in, and a few for those that arrive over a cap.
  size_t threads = limits_.maxConnections + 8;
  new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // What the answers' Keep-Alive header says (the wait itself is idleMs, below).
  set_keep_alive_timeout(std::max(1, limits_.idleMs / 1000));
  // An error the HTTP layer answers itself (a target too long, a broken request line) gets a
  // text too.
  set_error_handler(HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.status < 400) return HandlerResponse::Unhandled;
    std::string text =
        res.status == 414
            ? "the address is longer than " + std::to_string(kMaxTargetBytes) + " bytes"
            : "the request could not be read (HTTP status " + std::to_string(res.status) + ")";
    res.set_content("{\"error\":\"" + text + "\"}", "application/json");
    return HandlerResponse::Handled;
  }));
}

bool Listener::SetBacklog(int connections) {
  socket_t sock = svr_sock_;
  return sock != INVALID_SOCKET && ::listen(sock, connections) == 0;
}

bool Listener::Admit(uint64_t id, socket_t sock, const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t fromAddress = 0;
  for (const auto& [k, c] : open_) fromAddress += c.address == address;
  bool full = open_.size() >= limits_.maxConnections;
  bool sameAddress = fromAddress >= limits_.maxPerAddress;
  if (full || sameAddress) {
    auto victim = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      if (!it->second.waiting || (sameAddress && it->second.address != address)) continue;
      if (victim == open_.end() || it->second.waitingSince < victim->second.waitingSince)
        victim = it;
    }
    if (victim == open_.end()) return false;
    // Its thread sees the connection end and leaves; the socket is closed only there, after it
    // has left this list, so it is still open here.
    ::shutdown(victim->second.sock, SHUT_RDWR);
    open_.erase(victim);
  }
  open_[id] = Connection{sock, address, true, ++clock_};
  return true;
}

void Listener::Leave(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  open_.erase(id);
}

void Listener::SetWaiting(uint64_t id, bool waiting) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = open_.find(id);
  if (it == open_.end()) return;
  it->second.waiting = waiting;
  if (waiting) it->second.waitingSince = ++clock_;
}

bool Listener::process_and_close_socket(socket_t sock) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = ++nextId_;
  }
  bool ok = false;
  if (Admit(id, sock, PeerAddress(sock))) {
    auto ms = [](time_t sec, time_t usec) { return static_cast<int>(sec * 1000 + usec / 1000); };
    ConnectionStream strm(sock, ms(read_timeout_sec_, read_timeout_usec_),
                          ms(write_timeout_sec_, write_timeout_usec_));
    for (size_t left = keep_alive_max_count_; left > 0 && !Stopping(); --left) {
      SetWaiting(id, true);
      auto head = strm.ReadHead(limits_.idleMs, limits_.headMs, limits_.maxHeadBytes,
                                [this] { return Stopping(); });
      SetWaiting(id, false);
      if (head == ConnectionStream::Head::kLate) {
        SendAndClose(strm, "408 Request Timeout", "the request head came too slowly");
        break;
      }
      if (head == ConnectionStream::Head::kTooLarge) {
        SendAndClose(strm, "431 Request Header Fields Too Large", "the request head is too large");
        break;
      }
      if (head != ConnectionStream::Head::kWhole) break;
      bool closed = false;
      ok = process_request(strm, left == 1, closed,
                           [](httplib::Request& req) { req.headers.erase("Accept-Encoding"); });
      if (!ok || closed) break;
    }
    Leave(id);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace vekserve
