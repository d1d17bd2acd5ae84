#include "machine_id.hpp"

#include <memory>

#include <openssl/evp.h>

#include "app/build_info.hpp"
#include "base/base64.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace marrowfen::online {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

std::string machineIDFor(std::string_view host) {
    std::string input(app::sourceIdentifier);
    input += ':';
    input += host;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), input.data(), input.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &digestSize) != 1 || digestSize < 16) {
        // SHA-256 is built into every OpenSSL; only memory exhaustion gets here, and
        // then the identifier of an unknown machine is the honest answer.
        return std::string();
    }
    return base64UrlEncode(digest, 16);
}

std::string hostName() {
#if defined(_WIN32)
    // The DNS host name, as the system's own networking reports it.
    DWORD size = 0;
    GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
    if (size == 0) return std::string();
    std::wstring wide(size, L'\0');
    if (!GetComputerNameExW(ComputerNameDnsHostname, wide.data(), &size)) return std::string();
    wide.resize(size);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), bytes,
                        nullptr, nullptr);
    return utf8;
#else
    // Host names are at most 255 bytes; the last byte stays a terminator even if the
    // system truncates without one.
    char buffer[257] = {0};
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::string();
    return std::string(buffer);
#endif
}

std::string getMachineID() {
    return machineIDFor(hostName());
}

}  // namespace marrowfen::online
