/*
 * Prepares the embedded page for the development host. withRuntime splices a script tag for the
 * runtime into the index document. allowConnecting rewrites a Content-Security-Policy text so one
 * more connection source is permitted. responseHeaders applies that rewrite to the desktop shell's
 * page headers and adds a Referrer-Policy. trim and findTag are plain scans over string views that
 * allocate nothing.
 */
#include "tools/devhost/page_delivery.hpp"

#include "shell/gtk/page_assets.hpp"

namespace marrowfen::devhost {
namespace {

// Strips only the space character, not tabs or other whitespace, from both ends of one policy
// directive.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Case-insensitive search for an ASCII tag opening such as "<head".
std::size_t findTag(std::string_view html, std::string_view tag) {
    // The bound `i + tag.size() <= html.size()` never underflows, so a tag longer than the
    // document just yields npos. Only the document's letters are folded, so `tag` must be given in
    // lowercase. This is a prefix match: "<SCRIPT>" matches "<script", and so would any longer
    // name beginning with it.
    for (std::size_t i = 0; i + tag.size() <= html.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < tag.size() && same; ++j) {
            char c = html[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == tag[j];
        }
        if (same) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string withRuntime(std::string_view indexHtml) {
    const std::string tag = "<script src=\"" + std::string(kRuntimePath) + "\"></script>";
    // Right before the first script, so the document's head keeps its
    // charset and viewport lines first; after <head> when there is no script.
    std::size_t at = findTag(indexHtml, "<script");
    if (at == std::string_view::npos) {
        if (const auto head = findTag(indexHtml, "<head"); head != std::string_view::npos) {
            // Moves past the whole "<head ...>" opening tag, attributes included, so the runtime
            // lands inside the head rather than inside its tag.
            const auto close = indexHtml.find('>', head);
            if (close != std::string_view::npos) at = close + 1;
        }
    }
    // With neither a script nor a head tag, the runtime goes at the very start of the document.
    if (at == std::string_view::npos) at = 0;
    std::string out;
    out.reserve(indexHtml.size() + tag.size());
    out.append(indexHtml.substr(0, at));
    out.append(tag);
    out.append(indexHtml.substr(at));
    return out;
}

std::string allowConnecting(std::string_view policy, std::string_view source) {
    std::string out;
    bool found = false;
    while (!policy.empty()) {
        const auto semi = policy.find(';');
        std::string directive(trim(policy.substr(0, semi)));
        policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
        if (directive.empty()) continue;
        if (directive == "connect-src" || directive.starts_with("connect-src ")) {
            found = true;
            // 'none' cannot stand beside a source.
            if (directive == "connect-src" || directive == "connect-src 'none'") {
                directive = "connect-src";
            }
            directive += " ";
            directive += source;
        }
        if (!out.empty()) out += "; ";
        out += directive;
    }
    // No connect-src was seen, so one holding only the source is added at the end.
    if (!found) {
        if (!out.empty()) out += "; ";
        out += "connect-src ";
        out += source;
    }
    return out;
}

// The shell's headers are kept in order, and only the exact name "Content-Security-Policy" is
// rewritten. servePage replaces headers one at a time, so this trailing Referrer-Policy wins over
// any the shell's list carries.
std::vector<std::pair<std::string, std::string>> responseHeaders(std::string_view wsOrigin) {
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, value] : shell::gtk::pageResponseHeaders()) {
        if (name == "Content-Security-Policy") {
            headers.emplace_back(name, allowConnecting(value, wsOrigin));
        } else {
            headers.emplace_back(name, value);
        }
    }
    headers.emplace_back("Referrer-Policy", "no-referrer");
    return headers;
}

}  // namespace marrowfen::devhost
