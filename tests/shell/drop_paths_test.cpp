// Paths of dropped files from the drag's URI list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/drop_paths.hpp"

namespace {

using marrowfen::shell::gtk::parseUriList;
using marrowfen::shell::gtk::pathsFromUris;

// Percent escapes are decoded to raw bytes, so %25 gives a literal "%". A host of "localhost" is
// treated the same as no host, and a trailing slash is kept.
TEST(DropPaths, DecodesLocalFileUris) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"file:///home/ann/a.jpg", "/home/ann/a.jpg"},
        {"file:///home/ann/summer%20trip/b%20c.png", "/home/ann/summer trip/b c.png"},
        {"file:///tmp/%C3%A9t%C3%A9/%E5%86%99%E7%9C%9F.webp",
         "/tmp/\xC3\xA9t\xC3\xA9/\xE5\x86\x99\xE7\x9C\x9F.webp"},
        {"file:///tmp/100%25.gif", "/tmp/100%.gif"},
        {"file://localhost/srv/x.tif", "/srv/x.tif"},
        {"file:///photos/", "/photos/"},
    };
    for (const auto& [uri, path] : cases) {
        EXPECT_EQ(pathsFromUris({uri}), std::vector<std::string>{path}) << uri;
    }
}

// Rejected entries give no path at all. These include other hosts, other schemes, a "file:" URI
// with no "//" and a bare path. An escape that is not two hex digits is rejected too, and so is an
// escape that decodes to a NUL byte.
TEST(DropPaths, LeavesOutWhatIsNotALocalFile) {
    const std::vector<std::string> rejected = {
        "https://example.org/a.jpg",    "http://example.org/a.jpg",   "smb://server/share/a.jpg",
        "file://otherhost/share/a.jpg", "file:relative/a.jpg",        "/tmp/plain-path.jpg",
        "file:///tmp/bad%zzescape.jpg", "file:///tmp/nul%00byte.jpg", "",
    };
    for (const auto& uri : rejected) {
        EXPECT_TRUE(pathsFromUris({uri}).empty()) << uri;
    }
}

TEST(DropPaths, KeepsTheOrderAndSkipsOnlyTheBadEntries) {
    // Bad entries are skipped without affecting the others. Duplicates are kept, and the output
    // follows the input order.
    EXPECT_EQ(pathsFromUris({"file:///b.jpg", "https://x/y.jpg", "file:///a.jpg", "file:///b.jpg"}),
              (std::vector<std::string>{"/b.jpg", "/a.jpg", "/b.jpg"}));
}

TEST(DropPaths, ParsesAUriListBody) {
    const std::string body =
        "# dragged from the file manager\r\n"
        "file:///tmp/a.jpg\r\n"
        "\r\n"
        "file:///tmp/b%20c.png\n"
        "  file:///tmp/d.gif  \r\n"
        "file:///tmp/last.webp";
    // Lines starting with "#" are skipped, and lines may end in CRLF or a bare LF. Blank lines are
    // dropped and spaces around a URI are trimmed. A last line with no line ending is still kept.
    EXPECT_EQ(parseUriList(body),
              (std::vector<std::string>{"file:///tmp/a.jpg", "file:///tmp/b%20c.png",
                                        "file:///tmp/d.gif", "file:///tmp/last.webp"}));
    EXPECT_TRUE(parseUriList("").empty());
    // A body of only blank lines and comments gives an empty list.
    EXPECT_TRUE(parseUriList("\r\n\r\n# only a comment\r\n").empty());
}

}  // namespace
