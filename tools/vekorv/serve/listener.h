// The connections of `vekorv serve`: the HTTP server, with its own handling of each accepted
// connection so that no client can hold the others up. A connection has one thread of its own
// (the pool is larger than the number of connections let in), and
//   - the request head, from its first byte, must arrive whole within a deadline of its own
//     (the HTTP layer's read timeout applies to each read only, so a client dripping one byte
//     at a time would hold a thread for ever);
//   - the connections are capped per client address and in all; one more than a cap lets go the
//     connection that has waited longest for its request head (an idle or a dripping one), and
//     only when there is none is the new connection refused;
//   - nothing is compressed (on loopback compression costs more time than it saves, and large
//     or streamed answers are never worth it).
#ifndef VEKORV_TOOLS_VEKORV_SERVE_LISTENER_H_
#define VEKORV_TOOLS_VEKORV_SERVE_LISTENER_H_

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vekserve {

struct ListenerLimits {
  int headMs = 4000;            // the whole request head, from its first byte
  int idleMs = 2000;            // a kept-alive connection waits this long for its next request
  size_t maxConnections = 128;  // in all
  size_t maxPerAddress = 96;    // from one client address
  size_t maxHeadBytes = 32768;  // request line and headers; larger ones get 431
};

class Listener : public httplib::Server {
 public:
  explicit Listener(ListenerLimits limits = {});

  // After a bind: lets this many connections wait to be accepted (the HTTP layer asks for 5,
  // which a burst of connections fills, so that others wait seconds for their turn).
  bool SetBacklog(int connections);

 private:
  struct Connection {
    socket_t sock;
    std::string address;
    bool waiting;  // for its request head, so it may be let go
    uint64_t waitingSince;
  };

  bool process_and_close_socket(socket_t sock) override;
  // Lets the connection in (making room as said above); false when it is refused.
  bool Admit(uint64_t id, socket_t sock, const std::string& address);
  void Leave(uint64_t id);
  void SetWaiting(uint64_t id, bool waiting);
  bool Stopping() const { return svr_sock_ == INVALID_SOCKET; }

  ListenerLimits limits_;
  std::mutex mu_;
  uint64_t nextId_ = 0;
  uint64_t clock_ = 0;
  std::map<uint64_t, Connection> open_;
};

}  // namespace vekserve

#endif  // VEKORV_TOOLS_VEKORV_SERVE_LISTENER_H_
