/*
 * Tests the content-blob store: store_blob returns a 64-hex-digit key derived from the content,
 * keeps one row per distinct content with its first write time and size, and stores the bytes
 * raw-DEFLATE compressed. load_blob gives the content back, nullopt for an unknown key, and throws
 * on damaged data. Each test opens a fresh store through the fixture and reads or corrupts the
 * blobs table with plain SQL. raw_deflate is checked against fixed reference bytes and for
 * independence between calls.
 */
#include "storage/content_blobs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "storage/raw_deflate.hpp"
#include "storage/store_fixture.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono;

// An independent raw-DEFLATE decoder: zlib's one-shot API on a buffer of
// the known size.
std::string independent_inflate(const std::string& data, std::size_t size) {
    z_stream s{};
    // A negative window size tells zlib to expect raw DEFLATE with no header or checksum, the
    // format the store writes.
    inflateInit2(&s, -15);
    std::string out(size, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    // One call with Z_FINISH only reaches Z_STREAM_END if the whole content fits in the buffer of
    // the known size, so a wrong stored size also fails.
    const int rc = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

class ContentBlobsTest : public StoreTest {
protected:
    void SetUp() override { store_.emplace(open()); }
    sql::Db& db() { return store_->conn; }
    void set_data(std::string_view key, std::string_view sql_value) {
        // The value is spliced in as raw SQL, so a case can pass an expression such as
        // substr(...), a hex literal or a text string; only the key is quoted.
        db().exec("UPDATE blobs SET data = " + std::string(sql_value) + " WHERE sha256 = '" + std::string(key) + "'");
    }

    // A fixed clock makes created_at exactly 07:00, which the duplicate-content test compares
    // against.
    FakeClock clock_{sys_days(2024y / 5 / 6) + 7h};
    std::optional<EventStore> store_;
};

TEST_F(ContentBlobsTest, SameContentIsStoredOnceKeepingItsFirstTime) {
    const std::string key = store_blob(db(), "abc", clock_);
    clock_.advance(hours(5));
    // Storing the same bytes five hours later gives the same key and adds no row, so created_at
    // stays at the first write.
    EXPECT_EQ(store_blob(db(), "abc", clock_), key);
    EXPECT_EQ(key, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(db().query_one<std::int64_t>("SELECT count(*) FROM blobs"), 1);
    EXPECT_EQ(db().query_one<std::string>("SELECT created_at FROM blobs"), "2024-05-06T07:00:00.000000Z");
    EXPECT_EQ(db().query_one<std::int64_t>("SELECT size FROM blobs"), 3);
    auto data = db().prepare("SELECT data FROM blobs");
    ASSERT_TRUE(data.step());
    EXPECT_EQ(independent_inflate(data.blob(0), 3), "abc");
}

TEST_F(ContentBlobsTest, ContentsRoundTrip) {
    std::string large;
    for (int i = 0; i < 200000; ++i) large += std::to_string(i * 7919 % 1000) + (i % 13 ? " " : "\n");
    const std::string binary("\0\x01\xff\x1f", 4);
    // Covers empty content, bytes including NUL and 0xff, and a large text that spans many DEFLATE
    // blocks.
    for (const std::string& content : {std::string(), std::string("abc"), binary, large}) {
        const std::string key = store_blob(db(), content, clock_);
        EXPECT_EQ(load_blob(db(), key), content) << content.size();
    }
    EXPECT_EQ(store_blob(db(), "", clock_), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(db().query_one<std::int64_t>(
                  "SELECT size FROM blobs WHERE sha256 = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'"),
              0);
    // An unknown key is reported as absent rather than thrown.
    EXPECT_EQ(load_blob(db(), "0000"), std::nullopt);
}

TEST_F(ContentBlobsTest, DamagedBlobsGiveErrorsNotCrashes) {
    const std::string content(5000, 'x');
    const std::string key = store_blob(db(), content + "tail", clock_);
    // The intact compressed bytes, saved as hex so each damaged case can be undone at the end of
    // its loop turn.
    const auto stored = *db().query_one<std::string>("SELECT hex(data) FROM blobs");
    struct Case {
        std::string sql_value;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"substr(data, 1, length(data) - 2)", "incomplete deflate stream"},
        {"x''", "incomplete deflate stream"},
        {"x'ffffffffffff'", "corrupt deflate stream"},
        {"'text instead of bytes'", "invalid column type Text at index 0, name data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql_value);
        set_data(key, c.sql_value);
        try {
            load_blob(db(), key);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        set_data(key, "x'" + stored + "'");
    }
    // Bytes after the final block are ignored.
    set_data(key, "x'" + stored + "00ff'");
    EXPECT_EQ(load_blob(db(), key), content + "tail");
}

TEST(RawDeflate, MatchesZlibReferenceOutputs) {
    auto hex = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) out += fmt::format("{:02x}", c);
        return out;
    };
    EXPECT_EQ(hex(raw_deflate("abc")), "4b4c4a0600");
    EXPECT_EQ(hex(raw_deflate("")), "0300");
}

// The compressor is reused: nothing of an earlier text, level or failed
// call leaks into the next output.
TEST(RawDeflate, EachTextIsCompressedAsIfAlone) {
    std::string large;
    for (int i = 0; i < 20000; ++i) large += "line " + std::to_string(i % 97) + " abc\n";
    const std::string alone = raw_deflate("abc");
    // Going back to level 6 after levels 1 and 9 checks that an earlier level's setting does not
    // linger in the reused compressor.
    for (int level : {6, 1, 9, 6}) {
        const std::string packed = raw_deflate(large, level);
        EXPECT_EQ(raw_inflate(packed), large) << level;
        EXPECT_EQ(raw_deflate("abc"), alone) << level;
    }
    EXPECT_THROW(raw_deflate("abc", 42), Error);  // an invalid level
    EXPECT_EQ(raw_deflate("abc"), alone);
}

}  // namespace
}  // namespace tw
