// The text the page posts to the shell, parsed as the desktop shell and the
// development host parse it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/gtk/bridge.hpp"

using namespace marrowfen::shell::gtk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = parseHostMessage(text);
    if (message && message->kind == HostMessage::Kind::Call) {
        if (message->method.empty() || !message->args.is_array()) std::abort();
    }
    if (message && message->kind == HostMessage::Kind::OpenURL) (void)isWebAddress(message->url);
    return 0;
}
