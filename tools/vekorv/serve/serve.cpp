// vekorv serve: the viewer's HTTP server. It binds (127.0.0.1 unless --host says otherwise),
// prints the address to open with a fresh random token, and hands every request to the router.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <thread>

#include "tools/vekorv/commands.h"
#include "tools/vekorv/serve/listener.h"
#include "tools/vekorv/serve/route.h"
#include "tools/vekorv/serve/viewer.h"
#include "tools/vekorv/core/target.h"

namespace vekcli {

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

// 32 random bytes as 64 hexadecimal digits, from the system's random source.
std::string NewToken() {
  std::random_device source;
  static const char* kHex = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 8; ++i) {
    uint32_t word = source();
    for (int k = 0; k < 4; ++k) {
      t.push_back(kHex[(word >> (k * 8 + 4)) & 15]);
      t.push_back(kHex[(word >> (k * 8)) & 15]);
    }
  }
  return t;
}

bool IsLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

}  // namespace

std::string ServeRoots(const Options& o) {
  if (o.rootsGiven) return o.roots;
  std::string roots;
  for (const std::string& arg : o.targets) {
    std::error_code ec;
    if (!std::filesystem::exists(NativePath(arg), ec))
      throw Failure{kExitDriver, arg + ": no such file or directory"};
    std::filesystem::path abs = std::filesystem::absolute(NativePath(arg), ec).lexically_normal();
    if (!roots.empty()) roots += '|';
    roots += RootEntry(abs.string());
  }
  return roots;
}

int ServeCommand(const Options& o, Io& io) {
  if (o.targets.empty() && !o.rootsGiven)
    throw Failure{kExitUsage, "serve: give the roots as arguments or with --roots"};
  if (!o.targets.empty() && o.rootsGiven)
    throw Failure{kExitUsage, "serve: give the roots either as arguments or with --roots"};
  std::string host = o.host.empty() ? "127.0.0.1" : o.host;
  vekserve::GiveBackFreedMemory();
  vekserve::Viewer viewer(io.binFolder, ServeRoots(o),
                          static_cast<size_t>(o.cacheMb) * 1024 * 1024);
  if (!o.serveIndex.empty()) viewer.UseIndex(o.serveIndex);

  vekserve::Listener server;
  server.set_payload_max_length(1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(30, 0);
  server.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes: without this a client that delays its
  // acknowledgements waits for each answer.
  server.set_tcp_nodelay(true);
  std::string bindHost = host.size() > 2 && host.front() == '[' ? host.substr(1, host.size() - 2) : host;
  int port = o.port;
  if (port == 0) {
    port = server.bind_to_any_port(bindHost);
    if (port <= 0) Fail(host, "cannot listen on this address");
  } else if (!server.bind_to_port(bindHost, port)) {
    Fail(host + ":" + std::to_string(port), "cannot listen here (is the port in use? --port N)");
  }
  server.SetBacklog(1024);
  vekserve::RouterOptions ro;
  ro.token = o.noToken ? "" : NewToken();
  ro.boundHost = host;
  ro.port = port;
  vekserve::Router router(ro, &viewer);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    vekserve::HttpRequest in;
    in.method = req.method;
    in.target = req.target;
    in.host = req.get_header_value("Host");
    in.authorization = req.get_header_value("Authorization");
    // A second Host header is as suspect as a wrong one.
    if (req.get_header_value_count("Host") > 1) in.host.clear();
    vekserve::HttpResponse out = router.Handle(in);
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
    if (out.stream) {
      // Sent in chunks as they are made; a failure part way ends the connection without the
      // last chunk, so the client sees a broken answer rather than a short one.
      res.set_chunked_content_provider(
          out.contentType, [stream = std::move(out.stream)](size_t, httplib::DataSink& sink) {
            std::string piece;
            bool done = false;
            if (!stream(&piece, &done)) return false;
            if (!piece.empty() && !sink.write(piece.data(), piece.size())) return false;
            if (done) sink.done();
            return true;
          });
    } else {
      res.set_content(std::move(out.body), out.contentType);
    }
    return httplib::Server::HandlerResponse::Handled;
  });

  // A server on every address is opened through the loopback address (the only name, with
  // localhost, that its Host check accepts then).
  std::string shown = bindHost == "0.0.0.0" ? "127.0.0.1" : bindHost == "::" ? "::1" : bindHost;
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  if (!IsLoopback(host))
    io.err << "vekorv: warning: serving on " << host
           << ", beyond this machine: anyone who can reach it and has the token can read the "
              "measurements\n";
  if (o.noToken)
    io.err << "vekorv: warning: --no-token: every program on this machine can read the "
              "measurements through the server\n";
  io.out << "vekorv serve: the viewer is at\n    http://" << shown << ":" << port << "/"
         << (ro.token.empty() ? "" : "?token=" + ro.token) << "\n"
         << "open it in a browser; Ctrl+C stops the server\n";
  io.out.flush();

  g_stop = false;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::thread watcher([&] {
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
  });
  bool ok = server.listen_after_bind();
  bool asked = g_stop.exchange(true);
  watcher.join();
  if (!ok && !asked) Fail(host + ":" + std::to_string(port), "the server stopped with an error");
  return 0;
}

}  // namespace vekcli
