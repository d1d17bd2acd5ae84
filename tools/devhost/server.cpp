#include "tools/devhost/server.hpp"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/embedded_page.hpp"
#include "shell/gtk/page_assets.hpp"
#include "shell/gtk/ui_queue.hpp"
#include "tools/devhost/control.hpp"
#include "tools/devhost/page_delivery.hpp"
#include "tools/devhost/test_shell.hpp"
#include "tools/devhost/wire.hpp"

namespace marrowfen::devhost {
namespace {

using shell::gtk::CallOutcome;
using shell::gtk::CallRunner;
using shell::gtk::UiQueue;

// Control bodies are a few paths; anything far larger is a mistake.
constexpr goffset kMaxControlBody = 1 << 20;
// The page sends whole queues (with their thumbnails) in one call.
constexpr guint64 kMaxPageMessage = 512ull << 20;

// Flushed at once, so each note reaches standard error immediately.
void note(const std::string& text) {
    std::fprintf(stderr, "devhost: %s\n", text.c_str());
    std::fflush(stderr);
}

// An absent header gives nullopt rather than an empty string, so the access check can tell missing
// from empty.
std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
    const char* value = soup_message_headers_get_one(headers, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// SOUP_MEMORY_COPY makes libsoup keep its own copy, so `text` may be a temporary.
void respondText(SoupServerMessage* msg, unsigned status, std::string_view text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                     text.data(), text.size());
}

void respondJson(SoupServerMessage* msg, unsigned status, const nlohmann::ordered_json& value) {
    // Compact output; invalid UTF-8 in strings is replaced instead of making dump throw.
    const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(),
                                     text.size());
}

// Done, with nothing to tell. Not 204: libsoup ends the connection after a
// 204, and a client's next request on it fails.
void respondDone(SoupServerMessage* msg) {
    // The body is "{}".
    respondJson(msg, SOUP_STATUS_OK, nlohmann::ordered_json::object());
}

// A control request's body as it arrives. libsoup is told not to keep the body
// itself: a chunked body announces no length, so only what is read can be
// counted, and nothing past the limit is kept.
struct ControlBody {
    // The bytes received so far, never more than kMaxControlBody.
    std::string text;
    // Once set it stays set, and `text` is emptied.
    bool tooLarge = false;
};

// The ControlBody hangs on the message under this key, and the message's destroy notify deletes
// it.
constexpr const char* kControlBodyKey = "marrowfen-control-body";

// Runs for each received chunk. With the 1 MiB limit (1048576 bytes), a body of exactly that size
// is kept and one byte more sets tooLarge. After that, later chunks are ignored.
void onControlChunk(SoupServerMessage*, GBytes* chunk, gpointer data) {
    auto* body = static_cast<ControlBody*>(data);
    if (body->tooLarge) return;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    if (body->text.size() + size > static_cast<std::size_t>(kMaxControlBody)) {
        body->tooLarge = true;
        // Swapping with an empty string gives the memory back rather than just clearing it.
        std::string().swap(body->text);
        return;
    }
    body->text.append(bytes != nullptr ? bytes : "", size);
}

// Only guard calls this, and only for /control/ paths, so every other message has no ControlBody
// attached.
void collectControlBody(SoupServerMessage* msg) {
    auto* body = new ControlBody;
    g_object_set_data_full(G_OBJECT(msg), kControlBodyKey, body,
                           [](gpointer p) { delete static_cast<ControlBody*>(p); });
    // Turns off libsoup's own accumulation; the got-chunk handler below is then the only keeper of
    // the body.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(onControlChunk), body);
}

// Null when collectControlBody never ran for this message.
const ControlBody* controlBody(SoupServerMessage* msg) {
    return static_cast<const ControlBody*>(g_object_get_data(G_OBJECT(msg), kControlBodyKey));
}

}  // namespace

struct Server::Impl {
    // One connected page. Only the main thread touches it; a call's answer
    // holds it so a page that went away in the meantime is simply skipped.
    struct Peer {
        // Lets the static signal callbacks, which only get the raw Peer, reach the Impl.
        Impl* owner = nullptr;
        SoupWebsocketConnection* conn = nullptr;  // null once closed
        // Numbered from 1 in connection order.
        std::uint64_t serial = 0;
    };

    // A paused /control/drop request waiting for the page's Dropped message. `msg` carries a
    // reference taken in startDrop, and `timer` settles the drop with 504 when it fires.
    struct PendingDrop {
        SoupServerMessage* msg = nullptr;
        std::shared_ptr<Peer> peer;
        GSource* timer = nullptr;
    };

    // Members are built in declaration order, so `options` is already moved in when the runner
    // reads options.quickCall. Events emitted through the test shell are turned into text at once,
    // but sent through `ui`, so the WebSocket writes happen where the queue is drained.
    Impl(ServerOptions opts, CallRunner::Method call, std::string token)
        : options(std::move(opts)),
          context(g_main_context_ref_thread_default()),
          loop(g_main_loop_new(context, FALSE)),
          access(std::move(token), 0),
          ui([this] { wake(); }),
          testShell(
              [this](std::string name, std::vector<nlohmann::ordered_json> values) {
                  ui.post([this, text = eventMessage(name, values)] { broadcast(text); });
              },
              [this] { stop(); }),
          runner(std::move(call), ui, shell::gtk::CallLimits{.quick = options.quickCall}) {}

    // Closes the runner and the queue first so no more answers get posted. It then answers pending
    // drops with 503, releases the pages and disconnects the server. Pending context work is
    // dispatched last, before the loop and context are unreferenced.
    ~Impl() {
        runner.close();
        ui.close();
        for (auto& [id, drop] : drops) finishDrop(drop, 503, {{"error", "the host is stopping"}});
        drops.clear();
        for (auto& peer : peers) release(*peer);
        peers.clear();
        if (server != nullptr) {
            soup_server_disconnect(server);
            g_object_unref(server);
        }
        while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // Port 0 lets the system choose, so the real port is read back from the server's first URI.
    Expected<void> listen() {
        server = soup_server_new("server-header", "marrowfen-devhost", nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server, options.port, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            std::string text = error != nullptr ? error->message : "unknown error";
            g_clear_error(&error);
            return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + text);
        }
        std::uint16_t port = options.port;
        GSList* uris = soup_server_get_uris(server);
        if (uris != nullptr) port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        if (port == 0) return fail("cannot learn the port the system picked");
        // Rebuilt with the same token and the real port, so origin() and authority() name the
        // address actually served.
        access = AccessPolicy(access.token(), port);

        // The guard runs as soon as the headers are in, before any body is
        // read and before a WebSocket handshake is answered.
        const std::string bridge(kBridgePath);
        soup_server_add_early_handler(server, nullptr, &Impl::onEarly, this, nullptr);
        // The guard is registered for the bridge path as well as for every path.
        soup_server_add_early_handler(server, bridge.c_str(), &Impl::onEarly, this, nullptr);
        soup_server_add_handler(server, nullptr, &Impl::onRequest, this, nullptr);
        const std::string origin = access.origin();
        // libsoup refuses WebSocket handshakes whose Origin differs from the page's own origin.
        soup_server_add_websocket_handler(server, bridge.c_str(), origin.c_str(), nullptr,
                                          &Impl::onWebSocket, this, nullptr);
        return {};
    }

    // May be called from any thread. If the caller already owns the context, GLib drains at once;
    // otherwise the drain is queued onto the context.
    void wake() {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->ui.drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    // Makes g_main_loop_run in run return.
    void stop() { g_main_loop_quit(loop); }

    // ---- Requests ------------------------------------------------------------

    static void onEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                        gpointer data) {
        static_cast<Impl*>(data)->guard(msg, path);
    }

    // The document, the bridge and the controls; the page's other files are
    // served to anyone who names this host (see AccessPolicy).
    static bool needsToken(std::string_view path) {
        if (path == "/" || path == "/index.html" || path == kBridgePath) return true;
        if (path.starts_with("/control/")) return true;
        // Any path that is neither an embedded file nor the runtime needs the token. A tokenless
        // client asking for an unknown path is therefore refused here instead of getting a 404.
        return shell::gtk::findPageFile(shell::gtk::pageFiles(), path) == nullptr &&
               path != kRuntimePath;
    }

    void guard(SoupServerMessage* msg, const char* path) {
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        RequestFacts facts;
        facts.host = header(headers, "Host");
        facts.origin = header(headers, "Origin");
        facts.tokenHeader = header(headers, "X-Token");
        // The raw query text; AccessPolicy reads any token from it.
        if (const char* query = g_uri_get_query(soup_server_message_get_uri(msg))) {
            facts.query = std::string(query);
        }
        const Verdict verdict = access.check(facts, needsToken(path));
        // The refusal is answered here in the early handler, and the reason is also logged.
        if (!verdict.allowed) {
            note(std::string("refused ") + soup_server_message_get_method(msg) + " " + path + ": " +
                 verdict.reason);
            respondText(msg, verdict.status, verdict.reason + "\n");
            return;
        }
        if (std::string_view(path).starts_with("/control/")) {
            // An announced length is refused at once; for example, a declared 2 MiB body gets 413
            // before any byte is read. Chunked bodies without a length are counted in
            // onControlChunk instead.
            if (soup_message_headers_get_content_length(headers) > kMaxControlBody) {
                respondText(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "the body is too large\n");
                return;
            }
            collectControlBody(msg);
        }
    }

    static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                          gpointer data) {
        static_cast<Impl*>(data)->route(msg, path);
    }

    void route(SoupServerMessage* msg, std::string_view path) {
        const std::string_view method = soup_server_message_get_method(msg);
        if (path.starts_with("/control/")) {
            // Drops the 9 characters of "/control/", so "/control/drop" becomes "drop".
            control(msg, path.substr(9), method);
            return;
        }
        if (method != "GET" && method != "HEAD") {
            respondText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
            return;
        }
        // Checked before the page's files; the header says no page file can have this path.
        if (path == kRuntimePath) {
            servePage(msg, "runtime.js", runtimeScript(), false);
            return;
        }
        const auto* file = shell::gtk::findPageFile(shell::gtk::pageFiles(), path);
        if (file == nullptr) {
            respondText(msg, SOUP_STATUS_NOT_FOUND, "not found\n");
            return;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()),
                                     file->bytes.size());
        // Only the document gets the runtime. withRuntime returns a new string, so it must be
        // copied.
        if (file->path == "index.html") {
            servePage(msg, file->path, withRuntime(bytes), true);
        } else {
            servePage(msg, file->path, bytes, false);
        }
    }

    // `copy` for texts made for this response; the embedded files live as
    // long as the program.
    void servePage(SoupServerMessage* msg, std::string_view name, std::string_view bytes,
                   bool copy) {
        // Replace, not append, so each name appears once; a later entry with the same name wins.
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        for (const auto& [key, value] : responseHeaders(wsOrigin())) {
            soup_message_headers_replace(out, key.c_str(), value.c_str());
        }
        const std::string type(shell::gtk::mimeTypeFor(name));
        soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
        soup_server_message_set_response(msg, type.c_str(),
                                         copy ? SOUP_MEMORY_COPY : SOUP_MEMORY_STATIC,
                                         bytes.data(), bytes.size());
    }

    std::string wsOrigin() const { return "ws://" + access.authority(); }

    // ---- Test control ----------------------------------------------------------

    void control(SoupServerMessage* msg, std::string_view what, std::string_view method) {
        // The only GET control; it lists the URLs the page asked the test shell to open.
        if (what == "opened-urls") {
            if (method != "GET") {
                respondText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only GET\n");
                return;
            }
            respondJson(msg, SOUP_STATUS_OK, nlohmann::ordered_json(testShell.openedUrls()));
            return;
        }
        if (what != "dialog" && what != "emit" && what != "drop") {
            respondText(msg, SOUP_STATUS_NOT_FOUND, "no such control\n");
            return;
        }
        if (method != "POST") {
            respondText(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "only POST\n");
            return;
        }
        const ControlBody* received = controlBody(msg);
        // A missing ControlBody is answered like an oversized one, with 413.
        if (received == nullptr || received->tooLarge) {
            return respondText(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "the body is too large\n");
        }
        const std::string& body = received->text;
        if (what == "dialog") {
            auto answer = parseDialogAnswer(body);
            if (!answer) return respondText(msg, SOUP_STATUS_BAD_REQUEST, answer.error().message() + "\n");
            testShell.queueAnswer(std::move(*answer));
            respondDone(msg);
        } else if (what == "emit") {
            auto request = parseEmitRequest(body);
            if (!request) return respondText(msg, SOUP_STATUS_BAD_REQUEST, request.error().message() + "\n");
            // With no page connected the event would reach no one, so the test gets 409 instead of
            // a false success. Otherwise the event is broadcast to every connected page after this
            // reply.
            if (peers.empty()) return respondText(msg, SOUP_STATUS_CONFLICT, "no page is connected\n");
            testShell.emitEvent(request->event, std::move(request->values));
            respondDone(msg);
        } else {
            auto request = parseDropRequest(body);
            if (!request) return respondText(msg, SOUP_STATUS_BAD_REQUEST, request.error().message() + "\n");
            startDrop(msg, std::move(*request));
        }
    }

    // The drop goes to the page that connected last (the one showing after a
    // reload); the request is answered once the page has looked at the
    // drop-target marker where it fell.
    void startDrop(SoupServerMessage* msg, DropRequest request) {
        // peers is in connection order, so back() is the newest page.
        if (peers.empty()) return respondText(msg, SOUP_STATUS_CONFLICT, "no page is connected\n");
        const auto peer = peers.back();
        const std::int64_t id = nextDropId++;
        // The timeout is counted in milliseconds from options.dropTimeout.
        PendingDrop drop{msg, peer, g_timeout_source_new(static_cast<guint>(options.dropTimeout.count()))};
        // The reference keeps the message alive while it is paused; finishDrop drops it.
        g_object_ref(msg);
        soup_server_message_pause(msg);
        // Freed by the source's destroy notify, whether the timer fires or is destroyed in
        // finishDrop.
        auto* timeout = new std::pair<Impl*, std::int64_t>(this, id);
        g_source_set_callback(
            drop.timer,
            [](gpointer data) -> gboolean {
                auto [self, dropId] = *static_cast<std::pair<Impl*, std::int64_t>*>(data);
                self->settleDrop(dropId, 504, {{"error", "the page did not answer the drop"}});
                return G_SOURCE_REMOVE;
            },
            timeout, [](gpointer data) { delete static_cast<std::pair<Impl*, std::int64_t>*>(data); });
        g_source_attach(drop.timer, context);
        drops.emplace(id, std::move(drop));
        // Sent after the drop is registered, so an immediate Dropped answer finds it. If the
        // connection is no longer open, nothing is sent and the timer answers 504.
        send(*peer, dropMessage(id, request.paths, request.at));
    }

    // Unknown ids are ignored, so a timer and an answer racing for one drop settle it only once.
    // The entry is erased before finishing, so a second attempt finds nothing.
    void settleDrop(std::int64_t id, unsigned status, const nlohmann::ordered_json& answer) {
        const auto it = drops.find(id);
        if (it == drops.end()) return;
        PendingDrop drop = std::move(it->second);
        drops.erase(it);
        finishDrop(drop, status, answer);
    }

    // The timer is destroyed before answering so its callback cannot fire afterwards. Unpausing
    // lets libsoup send the response set just before.
    static void finishDrop(PendingDrop& drop, unsigned status, const nlohmann::ordered_json& answer) {
        if (drop.timer != nullptr) {
            g_source_destroy(drop.timer);
            g_source_unref(drop.timer);
            drop.timer = nullptr;
        }
        respondJson(drop.msg, status, answer);
        soup_server_message_unpause(drop.msg);
        g_object_unref(drop.msg);
    }

    // ---- The bridge -------------------------------------------------------------

    static void onWebSocket(SoupServer*, SoupServerMessage*, const char*,
                            SoupWebsocketConnection* conn, gpointer data) {
        static_cast<Impl*>(data)->connect(conn);
    }

    // The signal handlers get the raw Peer pointer; find turns it back into the shared owner and
    // skips a peer already removed. Incoming messages may be up to 512 MiB.
    void connect(SoupWebsocketConnection* conn) {
        auto peer = std::make_shared<Peer>();
        peer->owner = this;
        peer->conn = SOUP_WEBSOCKET_CONNECTION(g_object_ref(conn));
        peer->serial = nextPeerSerial++;
        soup_websocket_connection_set_max_incoming_payload_size(conn, kMaxPageMessage);
        g_signal_connect(conn, "message", G_CALLBACK(&Impl::onMessage), peer.get());
        g_signal_connect(conn, "closed", G_CALLBACK(&Impl::onClosed), peer.get());
        peers.push_back(std::move(peer));
    }

    std::shared_ptr<Peer> find(Peer* raw) {
        for (auto& peer : peers) {
            if (peer.get() == raw) return peer;
        }
        return nullptr;
    }

    // The peer leaves `peers` first, so no new drop picks it. Its drop ids are gathered before
    // settling, because settleDrop erases from `drops`.
    static void onClosed(SoupWebsocketConnection*, gpointer data) {
        auto* raw = static_cast<Peer*>(data);
        Impl* self = raw->owner;
        auto peer = self->find(raw);
        if (!peer) return;
        std::erase(self->peers, peer);
        std::vector<std::int64_t> orphaned;
        for (const auto& [id, drop] : self->drops) {
            if (drop.peer == peer) orphaned.push_back(id);
        }
        for (auto id : orphaned) self->settleDrop(id, 503, {{"error", "the page went away"}});
        release(*peer);
    }

    // Handlers are disconnected before closing, so the close cannot re-enter onClosed. The null
    // `conn` makes a second release a no-op.
    static void release(Peer& peer) {
        if (peer.conn == nullptr) return;
        g_signal_handlers_disconnect_by_data(peer.conn, &peer);
        if (soup_websocket_connection_get_state(peer.conn) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_close(peer.conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        }
        g_object_unref(peer.conn);
        peer.conn = nullptr;
    }

    // Quietly does nothing for a released or closing page, so late call answers for a page that
    // went away are dropped.
    static void send(Peer& peer, const std::string& text) {
        if (peer.conn == nullptr ||
            soup_websocket_connection_get_state(peer.conn) != SOUP_WEBSOCKET_STATE_OPEN) {
            return;
        }
        soup_websocket_connection_send_text(peer.conn, text.c_str());
    }

    void broadcast(const std::string& text) {
        for (auto& peer : peers) send(*peer, text);
    }

    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
        auto* raw = static_cast<Peer*>(data);
        Impl* self = raw->owner;
        auto peer = self->find(raw);
        if (!peer) return;
        // The bridge speaks text only; binary frames are logged and skipped.
        if (type != SOUP_WEBSOCKET_DATA_TEXT) {
            note("ignored a binary message from the page");
            return;
        }
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // A C callback: nothing thrown may cross it.
        try {
            // The bytes are not null-terminated; the size bounds the view.
            self->handle(peer, std::string_view(text != nullptr ? text : "", size));
        } catch (...) {
            note("a page message could not be handled");
        }
    }

    void handle(const std::shared_ptr<Peer>& peer, std::string_view text) {
        auto message = parsePageMessage(text);
        if (!message) {
            const auto& problem = message.error();
            // A bad message with a known id gets a failed result the page can match. With id 0
            // there is nothing to answer, so the problem is only logged.
            if (problem.id != 0) {
                send(*peer, resultMessage(problem.id, CallOutcome{false, problem.error.message()}));
            } else {
                note(problem.error.message());
            }
            return;
        }
        switch (message->kind) {
            case PageMessage::Kind::Call:
                // The callback holds the Peer by shared pointer, so it stays valid even if the
                // page closes before the call ends.
                runner.start(std::move(message->method), std::move(message->args),
                             [peer, id = message->id](const CallOutcome& outcome) {
                                 send(*peer, resultMessage(id, outcome));
                             });
                return;
            case PageMessage::Kind::OpenURL:
                testShell.openURL(message->url);
                return;
            case PageMessage::Kind::Dropped: {
                const auto it = drops.find(message->id);
                // Answers for a drop already settled, or from a page other than the one it was
                // sent to, are ignored.
                if (it == drops.end() || it->second.peer != peer) return;
                settleDrop(message->id, 200,
                           {{"accepted", message->accepted}, {"x", message->x}, {"y", message->y}});
                return;
            }
        }
    }

    ServerOptions options;
    GMainContext* context;
    GMainLoop* loop;
    // Null until listen creates it.
    SoupServer* server = nullptr;
    AccessPolicy access;
    UiQueue ui;
    // Destroyed after the runner, which waits for calls that may still use it.
    TestShell testShell;
    CallRunner runner;
    std::vector<std::shared_ptr<Peer>> peers;
    // Keyed by ids counted up from 1, never reused.
    std::map<std::int64_t, PendingDrop> drops;
    std::int64_t nextDropId = 1;
    std::uint64_t nextPeerSerial = 1;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() = default;

// An empty token in the options means a fresh one is made. If listening fails, the Impl is
// destroyed before the error returns.
Expected<std::unique_ptr<Server>> Server::start(ServerOptions options, CallRunner::Method call) {
    std::string token = options.token;
    if (token.empty()) {
        auto fresh = newToken();
        if (!fresh) return std::unexpected(Error::wrap("devhost: token", fresh.error()));
        token = std::move(*fresh);
    }
    auto impl = std::make_unique<Impl>(std::move(options), std::move(call), std::move(token));
    if (auto listening = impl->listen(); !listening) return std::unexpected(listening.error());
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

shell::Shell& Server::shell() { return impl_->testShell; }

const AccessPolicy& Server::access() const { return impl_->access; }

// The signal sources exist only while the loop runs. Returning G_SOURCE_CONTINUE lets a repeated
// SIGINT or SIGTERM call stop again.
void Server::run(bool handleSignals) {
    std::vector<GSource*> sources;
    if (handleSignals) {
        for (int signal : {SIGINT, SIGTERM}) {
            GSource* source = g_unix_signal_source_new(signal);
            g_source_set_callback(
                source,
                [](gpointer data) -> gboolean {
                    static_cast<Impl*>(data)->stop();
                    return G_SOURCE_CONTINUE;
                },
                impl_.get(), nullptr);
            g_source_attach(source, impl_->context);
            sources.push_back(source);
        }
    }
    g_main_loop_run(impl_->loop);
    for (GSource* source : sources) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

void Server::stop() { impl_->stop(); }

// Closes the runner, then waits for running calls while dispatching the context, so answers posted
// during the wait are delivered. The final pass delivers the answers posted last.
void Server::finishCalls() {
    impl_->runner.close();
    impl_->runner.waitIdle([this] {
        while (g_main_context_pending(impl_->context)) g_main_context_iteration(impl_->context, FALSE);
    });
    // The answers of the last calls are in the queue; hand them over.
    while (g_main_context_pending(impl_->context)) g_main_context_iteration(impl_->context, FALSE);
}

}  // namespace marrowfen::devhost
