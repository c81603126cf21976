/*
 * Runs the browser headless on a local HTML file with a throwaway profile and builds a
 * RenderedPage from its output: the DOM it dumps to standard output, the console lines picked out
 * of its standard-error log, and the whole log. dom_text then reduces such a DOM to readable text
 * by dropping tags and the bodies of head, script and style, and by decoding a few named
 * references.
 */
#include "browser/headless_chromium.hpp"

#include <chrono>

#include "platform/child_process.hpp"
#include "test_support.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::test {

namespace {

// Bounds the browser run; the count also appears in the timeout message.
constexpr std::chrono::seconds kBrowserTimeout{120};

// Console lines of the browser log look like
// "[pid:tid:time:INFO:CONSOLE:1] "message", source: file:///x.html (1)";
// older builds write "CONSOLE(1)".
std::vector<std::string> console_lines(std::string_view log) {
    std::vector<std::string> messages;
    for (const std::string& line : split(log, '\n')) {
        auto at = line.find(":CONSOLE");
        if (at == std::string::npos) continue;
        // Keeps what follows the first "] " after the marker, or the whole line when none follows.
        auto close = line.find("] ", at);
        messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
}

std::string decode_references(std::string_view text) {
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", "\u00a0"},
        {"&amp;", "&"},
    };
    std::string out;
    // Replacements are appended and never rescanned, so "&amp;lt;" decodes once, to "&lt;"; any
    // other reference is copied as it stands.
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [ref, ch] : kNamed) {
                if (text.substr(i, ref.size()) == ref) {
                    out += ch;
                    i += ref.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

RenderedPage load_in_headless_chromium(const std::filesystem::path& html_file) {
    TempDir profile;
    const std::vector<std::string> args = {
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + profile.path().string(),
        "--enable-logging=stderr",
        "--v=0",
        "--dump-dom",
        "file://" + std::filesystem::absolute(html_file).string(),
    };
    // A timeout throws; a non-zero exit does not, and is returned in exit_code.
    auto result = platform::run_tool("chromium", args, platform::ToolOptions{kBrowserTimeout});
    if (result.timed_out) throw Error("chromium did not finish within " + std::to_string(kBrowserTimeout.count()) + "s");
    RenderedPage page;
    page.exit_code = result.exit_code;
    page.dom = std::move(result.out);
    // Reads the log before the next line moves it into browser_log.
    page.console_messages = console_lines(result.err);
    page.browser_log = std::move(result.err);
    return page;
}

std::string dom_text(std::string_view dom) {
    std::string text;
    std::size_t i = 0;
    // Moves i just past the closing tag, or to the end when that tag never appears.
    auto skip_element_body = [&](std::string_view closing) {
        auto end = dom.find(closing, i);
        i = end == std::string_view::npos ? dom.size() : end + closing.size();
    };
    while (i < dom.size()) {
        if (dom[i] != '<') {
            auto next = dom.find('<', i);
            if (next == std::string_view::npos) next = dom.size();
            text += decode_references(dom.substr(i, next - i));
            i = next;
            continue;
        }
        auto close = dom.find('>', i);
        // An unclosed tag ends the scan, and nothing after it is kept.
        if (close == std::string_view::npos) break;
        std::string tag = ascii_lower(dom.substr(i + 1, close - i - 1));
        // The element's name alone: "header" is not "head".
        const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        i = close + 1;
        if (name == "head") skip_element_body("</head>");
        else if (name == "script") skip_element_body("</script>");
        else if (name == "style") skip_element_body("</style>");
    }
    return text;
}

}  // namespace tw::test
