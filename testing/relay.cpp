// LoopbackRelay (support.h): a TCP relay on 127.0.0.1 that counts the
// connections made to it, on POSIX sockets and on Winsock.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/support.h"

namespace zorv_testing {

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
const int kShutBoth = SD_BOTH;
const int kSendFlags = 0;
void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
const int kShutBoth = SHUT_RDWR;
const int kSendFlags = MSG_NOSIGNAL;  // a closed peer is an error, not a signal
void StartSockets() {}
#endif

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port));
  return addr;
}

// Copies from one socket to the other until either side ends or `stopping`
// is set, then shuts both down, which ends the copy the other way too. It
// looks at `stopping` every 100 ms: a shutdown from another thread does not
// wake a blocked read under Wine.
void Pump(const std::atomic<bool>* stopping, Socket from, Socket to) {
  char buffer[16384];
  while (!stopping->load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(from, &readable);
    timeval wait{0, 100000};
    const int ready = select(static_cast<int>(from) + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) break;
    if (ready == 0) continue;
    const int got = static_cast<int>(recv(from, buffer, sizeof buffer, 0));
    if (got <= 0) break;
    int sent = 0;
    while (sent < got) {
      const int n = static_cast<int>(send(to, buffer + sent, got - sent, kSendFlags));
      if (n <= 0) break;
      sent += n;
    }
    if (sent < got) break;
  }
  shutdown(from, kShutBoth);
  shutdown(to, kShutBoth);
}

}  // namespace

struct LoopbackRelay::State {
  int target_port = 0;
  Socket listener = kNoSocket;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};
  std::mutex mu;  // guards sockets and threads
  std::vector<Socket> sockets;
  std::vector<std::thread> threads;
  std::thread acceptor;

  void Accept() {
    for (;;) {
      const Socket client = accept(listener, nullptr, nullptr);
      if (client == kNoSocket) return;
      if (stopping.load()) {
        CloseSocket(client);
        return;
      }
      connections.fetch_add(1);
      const Socket upstream = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in addr = Loopback(target_port);
      if (upstream == kNoSocket || connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (upstream != kNoSocket) CloseSocket(upstream);
        CloseSocket(client);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu);
      sockets.push_back(client);
      sockets.push_back(upstream);
      threads.emplace_back(Pump, &stopping, client, upstream);
      threads.emplace_back(Pump, &stopping, upstream, client);
    }
  }
};

LoopbackRelay::LoopbackRelay(int target_port) : state_(new State) {
  StartSockets();
  state_->target_port = target_port;
  state_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (state_->listener == kNoSocket) throw std::runtime_error("socket failed");
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof addr;
  if (bind(state_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(state_->listener, 64) != 0 ||
      getsockname(state_->listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    CloseSocket(state_->listener);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(addr.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

LoopbackRelay::~LoopbackRelay() {
  state_->stopping.store(true);
  // Wakes the acceptor: closing the listener alone does not end a blocked
  // accept on every platform, a connection does.
  const Socket waker = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (waker != kNoSocket) {
    sockaddr_in addr = Loopback(port_);
    connect(waker, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  state_->acceptor.join();
  if (waker != kNoSocket) CloseSocket(waker);
  CloseSocket(state_->listener);
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    for (Socket s : state_->sockets) shutdown(s, kShutBoth);
  }
  for (std::thread& t : state_->threads) t.join();
  for (Socket s : state_->sockets) CloseSocket(s);
}

int LoopbackRelay::Connections() const { return state_->connections.load(); }

}  // namespace zorv_testing
