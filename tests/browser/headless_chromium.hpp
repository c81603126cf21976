// Loads a local HTML file in a real headless browser (Debian's chromium,
// installed by scripts/test) and returns what it made of the page: the
// serialised DOM after loading and every message the page wrote to the
// browser console (script errors included). The one helper for tests of
// generated pages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tw::test {

struct RenderedPage {
    int exit_code = -1;
    std::string dom;                            // the document after loading
    std::vector<std::string> console_messages;  // "message", source: url (line)
    std::string browser_log;                    // the browser's whole standard error
};

// Runs the browser on the file with a fresh profile directory and a
// generous time bound. Throws tw::Error when the browser cannot be
// started or does not finish in time.
RenderedPage load_in_headless_chromium(const std::filesystem::path& html_file);

// The text a reader sees in a serialised DOM: tags removed (with the
// contents of <head>, <script> and <style>), character references decoded.
// Markup that reached the DOM as elements is gone from this text; markup
// that was escaped shows as the literal characters.
std::string dom_text(std::string_view dom);

}  // namespace tw::test
