// A stored content is inflated no further than what vouches for it allows:
// the sizes the file events naming it recorded (their details, hashed with
// them), or its baseline row. A content larger than that, or than its own
// recorded length, is damage found without inflating further; so is one
// that nothing names and that retention would have removed.
#include "storage/verify/stored_contents.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "storage/raw_deflate.hpp"
#include "storage/verify/verify_fixture.hpp"

namespace tw {
namespace {

using namespace verify_fixture;

// A raw DEFLATE stream that inflates to `bytes` and then goes on with a
// block no inflater accepts: only a reader that inflates past `bytes`
// finds the stream damaged.
std::string stream_damaged_after(const std::string& bytes) {
    z_stream s{};
    if (deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&s, bytes.size()) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FULL_FLUSH);  // every block so far, none of them final
    out.resize(out.size() - s.avail_out);
    deflateEnd(&s);
    return out + "\xff\xff\xff\xff";  // a block of the reserved type
}

class StoredContentsTest : public VerifyTest {
protected:
    // A file event naming `key` as the content after the change, with the
    // file's size recorded.
    void name_in_file_event(const std::string& key, std::uint64_t file_size) {
        std::vector<Event> events{sample_event("Modified /etc/app.conf", std::chrono::seconds(next_++))};
        Event& e = events.front();
        e.category = Category::File;
        e.action = "file.modified";
        e.target = "/etc/app.conf";
        e.after_sha = key;
        e.set_detail("size_after", file_size);
        append_events(*store_, events);
    }

    // Stores `data` as the compressed bytes of a content under `key`,
    // recorded as `size` bytes, first stored at `created_at`.
    void put(const std::string& key, const std::string& data, std::int64_t size,
             const std::string& created_at = "2099-01-01T00:00:00.000000Z") {
        auto st = store_->conn.prepare("INSERT OR REPLACE INTO blobs(sha256, size, created_at, data) VALUES (?, ?, ?, ?)");
        st.bind_text(1, key);
        st.bind_int64(2, size);
        st.bind_text(3, created_at);
        st.bind_blob(4, data);
        st.run();
    }

    std::string damage_of(const std::string& text) { return "\u2717 store damaged: " + text + "\n"; }
};

TEST_F(StoredContentsTest, AContentIsInflatedNoFurtherThanWhatVouchesForIt) {
    config_.security.fim.max_content_bytes = 1000;
    const std::string big(300'000, 'a');  // compresses to a few hundred bytes
    const std::string big_key = sha256_hex(big);
    const std::uint64_t kept = largest_stored_text(1000);
    const std::uint64_t vouched = largest_stored_text(10);

    // Nothing names it, and retention would have removed it long ago.
    put(big_key, raw_deflate(big), static_cast<std::int64_t>(big.size()), "2020-01-01T00:00:00.000000Z");
    append(1);
    Result r = verify();
    EXPECT_EQ(r.out, checked(1, 1, 1) + kIntact +
                         damage_of("stored content " + big_key +
                                   " is named by no file event and no baseline row, and retention would have removed "
                                   "it"));
    EXPECT_EQ(r.code, 1);

    // Nothing names it yet: no larger than the monitor keeps.
    put(big_key, raw_deflate(big), static_cast<std::int64_t>(big.size()));
    r = verify();
    EXPECT_EQ(r.out, checked(1, 1, 1) + kIntact +
                         damage_of("stored content " + big_key + " is recorded as 300000 bytes, more than the " +
                                   std::to_string(kept) +
                                   " the largest text the file-integrity monitor keeps allows"));

    // A file event names it, with a file of ten bytes.
    name_in_file_event(big_key, 10);
    r = verify();
    EXPECT_EQ(r.out, checked(2, 1, 2) + kIntact +
                         damage_of("event 2: the content stored after the change is recorded as 300000 bytes, more "
                                   "than the " + std::to_string(vouched) + " the recorded size of its file allows"));

    // Its recorded length lies: inflating stops past it, before the
    // stream's damage.
    put(big_key, stream_damaged_after(big), 100);
    r = verify();
    EXPECT_EQ(r.out, checked(2, 1, 2) + kIntact +
                         damage_of("event 2: the content stored after the change holds more than the 100 bytes "
                                   "recorded for it"));

    // The stream is damaged within what vouches for it.
    put(big_key, stream_damaged_after(std::string(50, 'a')), 300);
    r = verify();
    EXPECT_EQ(r.out, checked(2, 1, 2) + kIntact +
                         damage_of("event 2: the content stored after the change cannot be read (corrupt deflate "
                                   "stream)"));
}

// What the monitor keeps is the file's text with its secrets hidden (a
// value of one byte becomes three) or a link's target: longer than the
// file's recorded size, and sound.
TEST_F(StoredContentsTest, AKeptTextLongerThanItsFileIsSound) {
    const std::string text = "password=***\n" + std::string(100'000, 'x');
    const std::string key = store_blob(store_->conn, text);
    name_in_file_event(key, text.size() - 2);
    const std::string link = store_blob(store_->conn, "-> /srv/releases/2024-06-01\n");
    name_in_file_event(link, 0);
    // A baseline row alone (a first scan reports nothing) vouches too, also
    // for a content first stored long ago.
    const std::string baseline = store_blob(store_->conn, std::string(90'000, 'b'));
    store_->conn.run("UPDATE blobs SET created_at = '2020-01-01T00:00:00.000000Z' WHERE sha256 = ?", baseline);
    store_->conn.run("INSERT INTO fim_files VALUES ('/etc/big.conf', ?, 90000, 1, 0, NULL, ?)", baseline, baseline);
    const Result r = verify();
    EXPECT_EQ(r.out, checked(2, 1, 2) + kIntact);
    EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace tw
