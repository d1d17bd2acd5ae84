#pragma once
// A TLS server on 127.0.0.1 with a freshly made self-signed certificate, which no
// client that verifies its peer may trust. It answers 200 to any request that gets
// through, so a client that skipped verification would visibly succeed.

#include <atomic>
#include <thread>

namespace marrowfen::testing {

class LoopbackTlsServer {
  public:
    LoopbackTlsServer();
    ~LoopbackTlsServer();
    LoopbackTlsServer(const LoopbackTlsServer&) = delete;
    LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;

    int port() const { return port_; }
    // Connections whose TLS handshake completed, and requests answered over them.
    int handshakes() const { return handshakes_; }
    int requestsServed() const { return served_; }

  private:
    void serve();

    void* ctx_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> handshakes_{0};
    std::atomic<int> served_{0};
    std::thread thread_;
};

}  // namespace marrowfen::testing
