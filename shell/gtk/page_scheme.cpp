/*
 * Serves the embedded page through WebKit's custom URI scheme. registerPageScheme registers
 * servePageFile for the page scheme and marks the scheme as secure and CORS-enabled. For each
 * request, servePageFile checks the URI's origin and looks up the embedded file. It then either
 * fails the request as not found or answers 200 with the file's bytes, media type and the page's
 * fixed headers.
 */
#include "shell/gtk/page_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "shell/gtk/page_assets.hpp"

namespace marrowfen::shell::gtk {
namespace {

void servePageFile(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A null URI is treated as empty and fails the origin test; a null path is treated as empty
    // and so names index.html.
    const EmbeddedFile* file =
        isPageUri(uri ? uri : "") ? findPageFile(pageFiles(), path ? path : "") : nullptr;
    if (file == nullptr) {
        // Unknown files and other origins end the request with a GIO not-found error rather than
        // an HTTP 404 response.
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes live in the program image, so the stream needs no copy.
    GInputStream* stream = g_memory_input_stream_new_from_data(
        file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
    const std::string type(mimeTypeFor(file->path));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : pageResponseHeaders()) {
        soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
    }
    // Content-Type is replaced rather than appended, so the headers carry exactly the one type
    // also set on the response.
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context) {
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), servePageFile, nullptr,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace marrowfen::shell::gtk
