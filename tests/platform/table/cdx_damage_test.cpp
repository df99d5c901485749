// Damaged CDX files: a run-time error naming the file, never a crash or an endless walk.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/runtime/error.h"
#include "platform/text/collation.h"
#include "tests/platform/table/cdx_support.h"

namespace qrv::table {
namespace {

using testing::TempDir;

std::uint32_t get32le(const std::string& b, std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
           std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
           std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}
void put32le(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void put32be(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
void write_all(const std::filesystem::path& p, const std::string& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Opens the file and uses every tag every way; returns the error it raised (or none).
std::optional<rt::RuntimeError> use_everything(const std::filesystem::path& p) {
    try {
        auto cdx = CdxFile::open(p, false, text::polish_collation());
        for (const TagInfo& t : cdx->tags()) {
            auto c = cdx->cursor(t.name);
            for (bool ok = c.first(); ok; ok = c.next()) {
            }
            for (bool ok = c.last(); ok; ok = c.prev()) {
            }
            c.seek("K0", true);
            c.seek(std::string(static_cast<std::size_t>(t.key_length), 'z'), true);
        }
    } catch (const rt::RuntimeError& e) {
        return e;
    }
    return std::nullopt;
}

constexpr std::size_t kTagHeader = 1536;  // the first tag's header follows the directory's pages
constexpr std::size_t kFirstLeaf = 2560;  // and its leaves follow its header

TEST(CdxDamage, DamagedFilesRaiseCorruptionWithTheFileName) {
    TempDir dir;
    const auto good = dir / "good.cdx";
    {
        auto cdx = CdxFile::create(good, text::polish_collation());
        std::vector<std::pair<std::string, std::uint32_t>> keys;
        for (std::uint32_t i = 1; i <= 5000; ++i) keys.emplace_back("K" + std::to_string(100000 + i * 7 % 5000) + "   ", i);
        cdx->build_tag({"T", "t", "", 'C', 10, false, false}, keys);
    }
    const std::string base = read_all(good);
    ASSERT_EQ(use_everything(good), std::nullopt);
    const std::uint32_t root = get32le(base, kTagHeader);
    ASSERT_GT(root, kFirstLeaf);  // a tree of several levels

    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"file shorter than its header", [](std::string& b) { b.resize(700); }},
        {"file not a whole number of pages", [](std::string& b) { b.append(10, '\0'); }},
        {"directory root past the end", [](std::string& b) { put32le(b, 0, static_cast<std::uint32_t>(b.size() + 512)); }},
        {"directory root not on a page", [](std::string& b) { put32le(b, 0, 1030); }},
        {"tag key length zero", [](std::string& b) { b[kTagHeader + 12] = 0; }},
        {"tag key length too long", [](std::string& b) { b[kTagHeader + 12] = 0x2C, b[kTagHeader + 13] = 0x01; }},
        // The directory's only entry: record number (the header's offset) 0xFE00, trailing count 9.
        {"tag header past the end", [](std::string& b) { put32le(b, 1024 + 24, 0x0090FE00); }},
        {"tag root past the end", [](std::string& b) { put32le(b, kTagHeader, 0x7FFFFE00); }},
        {"interior child points to itself",
         [root](std::string& b) { put32be(b, root + 12 + 10 + 4, root); }},
        {"interior child past the end", [root](std::string& b) { put32be(b, root + 12 + 10 + 4, 0x10000000); }},
        {"interior key count too large", [root](std::string& b) { b[root + 2] = 100; }},
        {"bad node attributes", [](std::string& b) { b[kFirstLeaf] = 0x55; }},
        {"leaf key count too large", [](std::string& b) { b[kFirstLeaf + 2] = char(0xFF), b[kFirstLeaf + 3] = 0x7F; }},
        {"leaf entry layout of zero bytes", [](std::string& b) { b[kFirstLeaf + 23] = 0; }},
        {"leaf duplicate count beyond the key", [](std::string& b) { b[kFirstLeaf + 24 + 2] = char(0xFF); }},
        {"leaf right sibling loops to itself", [](std::string& b) { put32le(b, kFirstLeaf + 8, kFirstLeaf); }},
        {"leaf right sibling loops back", [](std::string& b) { put32le(b, kFirstLeaf + 512 + 8, kFirstLeaf); }},
        {"leaf left sibling loops", [](std::string& b) { put32le(b, kFirstLeaf + 512 + 4, kFirstLeaf + 512); }},
        {"leaf sibling not on a page", [](std::string& b) { put32le(b, kFirstLeaf + 8, kFirstLeaf + 100); }},
    };
    const auto bad = dir / "bad.cdx";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string b = base;
        c.damage(b);
        write_all(bad, b);
        const auto err = use_everything(bad);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->genCode, rt::kGenCorruption);
        EXPECT_EQ(err->filename, bad.string());
    }
}

// A tag walk checks every record number against the table it belongs to, so keys of records that
// are not there (a flipped bit, or a crash between key and record writes) are an error and not
// blank records.
TEST(CdxDamage, RecordNumbersPastTheTableAreCorruption) {
    TempDir dir;
    const auto file = dir / "t.cdx";
    std::vector<std::pair<std::string, std::uint32_t>> keys;
    for (std::uint32_t i = 1; i <= 300; ++i) keys.emplace_back("K" + std::to_string(1000 + i), i);
    auto cdx = CdxFile::create(file, text::polish_collation());
    cdx->build_tag({"T", "t", "", 'C', 5, false, false}, keys);
    std::uint32_t count = 300;
    int rereads = 0;
    cdx->set_record_count([&](bool reread) {
        rereads += reread ? 1 : 0;
        return count;
    });
    auto walk = [&] {
        auto c = cdx->cursor("T");
        for (bool ok = c.first(); ok; ok = c.next()) {
        }
    };
    EXPECT_NO_THROW(walk());
    EXPECT_EQ(rereads, 0);
    count = 250;
    try {
        walk();
        ADD_FAILURE() << "no error";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.genCode, rt::kGenCorruption);
        EXPECT_EQ(e.filename, file.string());
    }
    EXPECT_EQ(rereads, 1);  // the count is read again before the walk gives up
    auto c = cdx->cursor("T");
    EXPECT_THROW(c.seek("K1251", false), rt::RuntimeError);
    EXPECT_TRUE(c.seek("K1250", false));
}

}  // namespace
}  // namespace qrv::table
