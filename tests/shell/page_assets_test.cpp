// Serving the embedded page: which file a request names, its media type, the
// page's origin and security headers, and that the embedded page is whole.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "shell/gtk/embedded_page.hpp"
#include "shell/gtk/page_assets.hpp"

namespace {

using namespace marrowfen::shell::gtk;

// mimeTypeFor decides by the extension of the last path component only, ignoring letter case
// ("photo.JPG"). A name with no extension, one that is only a leading dot, an unmapped final
// extension ("gz" in "archive.tar.gz") and a dot that sits only in a folder name ("dir.js/file")
// all fall back to application/octet-stream.
TEST(PageAssets, MimeTypesByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"index.html", "text/html"},
        {"app.js", "text/javascript"},
        {"chunk.mjs", "text/javascript"},
        {"app.css", "text/css"},
        {"logo.svg", "image/svg+xml"},
        {"assets/icon.png", "image/png"},
        {"photo.JPG", "image/jpeg"},
        {"photo.jpeg", "image/jpeg"},
        {"anim.gif", "image/gif"},
        {"pic.webp", "image/webp"},
        {"font.woff2", "font/woff2"},
        {"data.json", "application/json"},
        {"README", "application/octet-stream"},
        {".hidden", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"dir.js/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(mimeTypeFor(path), type) << path;
    }
}

// findPageFile treats the leading slash as optional and maps both "/" and "" to index.html.
// Matching is exact and case-sensitive, so "/APP.JS" misses. A folder path, a ".." step and a
// doubled slash each find nothing.
TEST(PageAssets, FindsFilesByRequestPath) {
    static constexpr unsigned char html[] = {'<', 'p', '>'};
    static constexpr unsigned char js[] = {'1'};
    static constexpr unsigned char svg[] = {'<'};
    const EmbeddedFile files[] = {{"app.js", js}, {"icons/logo.svg", svg}, {"index.html", html}};

    struct Case {
        std::string request;
        const char* expected;  // null: not found
    };
    const std::vector<Case> cases = {
        {"/", "index.html"},         {"", "index.html"},    {"/index.html", "index.html"},
        {"/app.js", "app.js"},       {"app.js", "app.js"},  {"/icons/logo.svg", "icons/logo.svg"},
        {"/missing.js", nullptr},    {"/APP.JS", nullptr},  {"/icons/", nullptr},
        {"/../index.html", nullptr}, {"//app.js", nullptr},
    };
    for (const auto& c : cases) {
        const EmbeddedFile* found = findPageFile(files, c.request);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.request;
        } else {
            // ASSERT ends this test on a miss, so found->path below is never read through a null
            // pointer.
            ASSERT_NE(found, nullptr) << c.request;
            EXPECT_EQ(found->path, c.expected) << c.request;
        }
    }
}

// isPageUri accepts only the marrowfen scheme with host exactly "app" and no port, whatever path,
// query or fragment follows. A host that merely begins with "app" ("app.evil.com") or carries a
// port is refused, as are other schemes and the empty string.
TEST(PageAssets, OnlyThePageOriginIsThePage) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"marrowfen://app/", true},
        {"marrowfen://app", true},
        {"marrowfen://app/index.html?x=1#top", true},
        {"marrowfen://app/app.js", true},
        {"marrowfen://app.evil.com/", false},
        {"marrowfen://app:8080/", false},
        {"marrowfen://other/", false},
        {"https://app/", false},
        {"file:///etc/passwd", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, expected] : cases) {
        EXPECT_EQ(isPageUri(uri), expected) << uri;
    }
}

TEST(PageAssets, HeadersConfineThePage) {
    std::string policy;
    bool nosniff = false;
    // If a header name appears twice, the last Content-Security-Policy value is the one checked.
    for (const auto& [name, value] : pageResponseHeaders()) {
        if (name == "Content-Security-Policy") policy = value;
        if (name == "X-Content-Type-Options" && value == "nosniff") nosniff = true;
    }
    EXPECT_TRUE(nosniff);
    // Everything not named is refused; scripts come only from the page itself.
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    // The trailing ';' pins script-src to 'self' alone; another source after 'self' would break
    // the match.
    EXPECT_NE(policy.find("script-src 'self';"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("img-src 'self' data:"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    // The policy is cut from script-src up to its next ';', so only that directive is searched for
    // unsafe-inline. The same word in another directive, such as one for styles, passes.
    const auto scripts = policy.substr(policy.find("script-src"));
    EXPECT_EQ(scripts.substr(0, scripts.find(';')).find("unsafe-inline"), std::string::npos);
}

// The embedded page must be complete: index.html, and every local script and
// style sheet it references.
TEST(PageAssets, EmbeddedPageHasItsDocumentAndEverythingItLoads) {
    const auto files = pageFiles();
    const EmbeddedFile* index = findPageFile(files, "/");
    ASSERT_NE(index, nullptr);
    // The file's bytes are copied into a string so that find and the regex below can search them.
    const std::string html(index->bytes.begin(), index->bytes.end());
    EXPECT_NE(html.find("<title>Marrowfen</title>"), std::string::npos);

    // Captures the double-quoted value of each src= or href= attribute. Single-quoted and unquoted
    // attributes are not matched, so they are not counted.
    const std::regex reference(R"re((?:src|href)="([^"]+)")re");
    int local = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference);
         it != std::sregex_iterator(); ++it) {
        std::string target = (*it)[1];
        // data: URIs and anything beginning with "http" (http and https) are not expected among
        // the embedded files.
        if (target.starts_with("data:") || target.starts_with("http")) continue;
        // "./app.js" is looked up as "app.js"; findPageFile accepts a path without a leading
        // slash, as the lookup test above shows.
        if (target.starts_with("./")) target.erase(0, 2);
        ++local;
        EXPECT_NE(findPageFile(files, target), nullptr) << target;
    }
    // At least two local references must have been found and resolved.
    EXPECT_GE(local, 2) << "a script and a style sheet";
}

TEST(PageAssets, RuntimeDefinesTheHostObject) {
    const auto runtime = pageRuntimeScript();
    EXPECT_NE(runtime.find("window.__host"), std::string_view::npos);
    EXPECT_NE(runtime.find("messageHandlers?.marrowfen"), std::string_view::npos);
    EXPECT_NE(runtime.find("__marrowfenDispatch"), std::string_view::npos);
}

}  // namespace
