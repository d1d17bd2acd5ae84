#include "loopback_tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace marrowfen::testing {

namespace {

// A self-signed certificate for 127.0.0.1 (subject and IP alternative name).
SSL_CTX* makeContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("key or certificate allocation failed");
    // The value 2 means an X.509 v3 certificate, which is what allows extensions such as the
    // alternative name below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour ahead, so a small clock difference cannot make it not
    // yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is the certificate's own subject, which makes it self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // An IP alternative name, since a client connecting to an address matches it against IP
    // entries.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("signing failed");

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
        throw std::runtime_error("TLS context setup failed");
    // The context holds its own references to the certificate and key, so the local ones are
    // released.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

}  // namespace

LoopbackTlsServer::LoopbackTlsServer() {
    ctx_ = makeContext();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackTlsServer::~LoopbackTlsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void LoopbackTlsServer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 20 ms timeout lets the loop check stop_ again even with no connection waiting.
        if (::poll(&p, 1, 20) <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        timeval limit{5, 0};  // a stuck client never holds the test
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            // Counted once the handshake succeeds, before any request is read. A client that
            // aborts the handshake leaves the counter unchanged.
            ++handshakes_;
            std::string request;
            char buf[4096];
            int n;
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                request.append(buf, static_cast<size_t>(n));
            // A client that sends nothing before closing or hitting the 5 s limit gets no answer,
            // and served_ is not counted.
            if (!request.empty()) {
                const std::string body =
                    R"({"ok":true,"update_required":true,"latest_version":"9"})";
                const std::string answer =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                ++served_;
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(client);
    }
}

}  // namespace marrowfen::testing
