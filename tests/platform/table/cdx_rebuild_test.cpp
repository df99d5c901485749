// Tag builds and rebuilds: keys sorted in bounded memory, and a new index file written beside the
// old one that takes its place only when complete.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/cdx_sort.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "tests/platform/table/cdx_support.h"
#include "tests/platform/table/fixtures.h"
#include "testkit/tables/tables.h"

namespace qrv::table {
namespace {

using namespace qrv::literals;
using testing::our_walk;
using testing::TempDir;
using Keys = std::vector<std::pair<std::string, std::uint32_t>>;

// Builds tag A over the keys and the unique tag U over the same keys, in one build.
void build_plain_and_unique(CdxFile& cdx, const Keys& keys) {
    const std::vector<TagInfo> tags = {{"A", "a", "", 'C', 7, false, false}, {"U", "u", "", 'C', 7, false, true}};
    CdxFile::Builder b = cdx.rebuild(tags);
    for (const auto& [k, r] : keys) {
        b.add(0, k, r);
        b.add(1, k, r);
    }
    b.commit();
}

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files written past `bytes` fail with EFBIG for as long as it lives, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit l = old_;
        l.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    sighandler_t old_handler_;
};

// Runs in many small runs merged back, against a plain sort of the same pairs.
TEST(CdxRebuild, SortedRunsMergeIntoTheTagsOrder) {
    struct Case {
        const char* what;
        const text::CollationTable* collation;
        bool unique;
        std::size_t memory;
        int pairs;
        std::string prefix = {};    // leads every key
        std::size_t varied = 4;      // at most this many key bytes after it are not blank
        bool in_order = false;       // the pairs come sorted already
        std::size_t expected = 0;    // pairs announced to the sorter
        std::size_t width = 6;       // key bytes after the prefix
        std::string_view letters = "aAąĄbBzŻ 9"_pl;
        bool numbered = false;       // record numbers 1, 2, 3 ... in the order the pairs come
    };
    // A collation giving two bytes one weight: the keys' bytes cannot be told from their weights.
    static const text::CollationTable folded = [] {
        text::CollationTable t = text::polish_collation();
        t[static_cast<unsigned char>('a')] = t[static_cast<unsigned char>('A')];
        return t;
    }();
    const std::vector<Case> cases = {
        {"one run in memory", &text::polish_collation(), false, 1 << 20, 3000},
        {"many runs", &text::polish_collation(), false, 4096, 20000},
        {"many runs of a unique tag", &text::polish_collation(), true, 4096, 20000},
        {"bytes with equal weights", &folded, false, 4096, 5000},
        {"bytewise keys", nullptr, false, 4096, 5000},
        {"keys with a long common head", &text::polish_collation(), false, 1 << 20, 3000, "000000000000", 2},
        {"keys told apart by their records alone", &text::polish_collation(), false, 1 << 20, 3000, "K", 0},
        {"pairs in order", &text::polish_collation(), false, 1 << 20, 3000, "00", 4, true},
        {"one pair", &text::polish_collation(), false, 1 << 20, 1, "", 4, false, 1},
        {"pairs announced", &text::polish_collation(), true, 1 << 20, 5000, "", 4, false, 5000},
        // Large groups alike in their first 8 and 16 bytes, told apart further on.
        {"long keys alike in their first bytes", &text::polish_collation(), false, 4 << 20, 30000, "", 24, false, 0, 24, "a "},
        {"long keys alike in their first bytes, bytewise", nullptr, true, 4 << 20, 30000, "", 24, false, 0, 24, "ab"},
        // Pairs added in record order: large groups of one key stay in that order.
        {"few keys in record order", &text::polish_collation(), false, 1 << 20, 20000, "", 1, false, 0, 1, "aAąĄbB", true},
        {"few keys in record order, many runs", &text::polish_collation(), false, 4096, 20000, "", 1, false, 0, 1, "aAb", true},
        {"few keys in record order, unique", &text::polish_collation(), true, 1 << 20, 20000, "", 1, false, 0, 1, "aAb", true},
        {"long keys in record order", &text::polish_collation(), false, 4 << 20, 30000, "", 24, false, 20000, 24, "a ", true},
        {"number keys in record order", nullptr, false, 1 << 20, 20000, "", 2, false, 0, 8, "\x01\xff", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int length = static_cast<int>(c.width + c.prefix.size());
        const cdx::Tree t{0, length, ' ', c.collation, false, c.unique};
        std::mt19937 rng(3);
        const std::string_view letters = c.letters;
        Keys in;
        for (int i = 0; i < c.pairs; ++i) {
            std::string k = c.prefix + std::string(c.width, ' ');
            for (std::size_t j = 0; c.varied > 0 && j < 1 + rng() % c.varied; ++j)
                k[c.prefix.size() + j] = letters[rng() % letters.size()];
            in.emplace_back(k, c.numbered ? static_cast<std::uint32_t>(i + 1) : static_cast<std::uint32_t>(rng() % 1000000 + 1));
        }
        auto order = [&](const auto& a, const auto& b) {
            const int r = c.collation ? text::collate_compare(*c.collation, a.first, b.first) : a.first.compare(b.first);
            return r != 0 ? r < 0 : a.second < b.second;
        };
        if (c.in_order) std::sort(in.begin(), in.end(), order);
        cdx::KeySorter sorter(t, dir.path(), c.memory, c.expected);
        for (const auto& [k, r] : in) sorter.add(k, r);
        Keys out;
        sorter.finish([&](std::string_view k, std::uint32_t r) { out.emplace_back(std::string(k), r); });

        std::sort(in.begin(), in.end(), order);
        if (c.unique) {
            Keys firsts;
            for (const auto& p : in)
                if (firsts.empty() || order(firsts.back(), std::make_pair(p.first, 0u))) firsts.push_back(p);
            in = firsts;
        }
        if (c.collation == &folded) {
            // Keys equal by weight come in record order whatever their bytes; compare the pairs as sets.
            ASSERT_EQ(out.size(), in.size());
            EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), order));
            std::sort(out.begin(), out.end());
            std::sort(in.begin(), in.end());
        }
        EXPECT_EQ(out, in);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);  // no work file left
    }
}

TEST(CdxRebuild, AFailedBuildLeavesTheIndexFileAsItWas) {
    TempDir dir;
    const auto file = dir / "t.cdx";
    Keys keys;
    for (std::uint32_t i = 1; i <= 20000; ++i) keys.emplace_back("K" + std::to_string(100000 + (i * 7919) % 20000), i);
    {
        auto cdx = CdxFile::create(file, text::polish_collation());
        cdx->build_tag({"A", "a", "", 'C', 7, false, false}, keys);
        cdx->build_tag({"B", "b", "", 'C', 7, true, false}, keys);
    }
    const std::string before = read_all(file);
    auto cdx = CdxFile::open(file, true, text::polish_collation());
    const auto walk_a = our_walk(*cdx, "A"), walk_b = our_walk(*cdx, "B");

    struct Case {
        const char* what;
        TagInfo tag;
    };
    for (const Case& c : {Case{"a new tag", {"C", "c", "", 'C', 7, false, false}},
                          Case{"a tag rebuilt in place", {"A", "a", "", 'C', 7, false, false}}}) {
        SCOPED_TRACE(c.what);
        try {
            FileSizeLimit full(before.size() / 2);
            cdx->build_tag(c.tag, keys);
            ADD_FAILURE() << "the build went through";
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.genCode, rt::kGenWrite);
            EXPECT_EQ(e.filename, file.string());
        }
        EXPECT_EQ(read_all(file), before);
        EXPECT_FALSE(std::filesystem::exists(file.string() + ".new"));
        EXPECT_EQ(our_walk(*cdx, "A"), walk_a);
        EXPECT_EQ(our_walk(*cdx, "B"), walk_b);
        EXPECT_FALSE(cdx->has_tag("C"));
    }
    // With room again the same build goes through, and another open follows to the new file.
    auto other = CdxFile::open(file, false, text::polish_collation());
    cdx->build_tag({"C", "c", "", 'C', 7, false, false}, keys);
    EXPECT_EQ(our_walk(*other, "C"), our_walk(*cdx, "C"));
    EXPECT_EQ(our_walk(*other, "A"), walk_a);
    EXPECT_EQ(testing::index_dump(file, "A", 'C'), walk_a);
}

// A scratch file takes its first build in place, with the bytes the build written beside it and
// renamed over it gives; a build that fails there leaves it as created, and the next goes beside.
TEST(CdxRebuild, AScratchFileTakesItsFirstBuildInPlaceWithTheSameBytes) {
    TempDir dir;
    Keys keys;
    for (std::uint32_t i = 1; i <= 20000; ++i) keys.emplace_back("K" + std::to_string(100000 + (i * 7919) % 5000), i);
    auto build = [&](CdxFile& cdx) { build_plain_and_unique(cdx, keys); };
    const auto beside = dir / "beside.cdx", scratch = dir / "scratch.cdx", failed = dir / "failed.cdx";
    const auto empty = dir / "empty.cdx";
    CdxFile::create(empty, text::polish_collation());
    auto a = CdxFile::create(beside, text::polish_collation(), true);
    auto b = CdxFile::create(scratch, text::polish_collation(), true, true);
    auto c = CdxFile::create(failed, text::polish_collation(), true, true);
    build(*a);
    build(*b);
    EXPECT_EQ(read_all(scratch), read_all(beside));
    EXPECT_EQ(our_walk(*b, "U"), our_walk(*a, "U"));
    try {
        FileSizeLimit full(20000);
        build(*c);
        ADD_FAILURE() << "the build went through";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.genCode, rt::kGenWrite);
    }
    EXPECT_EQ(read_all(failed), read_all(empty));
    EXPECT_FALSE(c->has_tag("A"));
    // Later builds go beside, as into any index.
    const auto other = CdxFile::open(failed, false, text::polish_collation());
    build(*c);
    EXPECT_EQ(read_all(failed), read_all(beside));
    EXPECT_EQ(our_walk(*other, "A"), our_walk(*a, "A"));
    build(*a);
    build(*b);
    EXPECT_EQ(read_all(scratch), read_all(beside));
    EXPECT_EQ(testing::index_dump(scratch, "U", 'C'), our_walk(*a, "U"));
}

// A scratch file's first build killed as its writes reach a size of the file (the write that passes
// it is cut short there): the file still reads as created, or holds the whole build.
TEST(CdxRebuild, AScratchBuildKilledAtAnyPointLeavesTheEmptyIndexOrTheWholeBuild) {
    TempDir dir;
    Keys keys;
    for (std::uint32_t i = 1; i <= 30000; ++i) keys.emplace_back("K" + std::to_string(100000 + (i * 7919) % 30000), i);
    auto build = [&](CdxFile& cdx) { build_plain_and_unique(cdx, keys); };
    const auto whole = dir / "whole.cdx", file = dir / "t.cdx";
    build(*CdxFile::create(whole, text::polish_collation(), true, true));
    const auto walk_a = our_walk(*CdxFile::open(whole, false, text::polish_collation()), "A");
    const auto size = static_cast<rlim_t>(std::filesystem::file_size(whole));
    bool completed = false;
    // Limits on page bounds: a kill between writes of whole pages, anywhere in a gathered write.
    const rlim_t step = std::max<rlim_t>(4096, size / 40 / 512 * 512);
    for (rlim_t limit = 2048; limit < size + step; limit += step) {
        limit = std::min(limit, size);
        SCOPED_TRACE("killed at " + std::to_string(limit) + " of " + std::to_string(size) + " bytes");
        std::filesystem::remove(file);
        const pid_t pid = ::fork();
        if (pid == 0) {
            auto cdx = CdxFile::create(file, text::polish_collation(), true, true);
            ::signal(SIGXFSZ, SIG_DFL);
            rlimit l{};
            ::getrlimit(RLIMIT_FSIZE, &l);
            l.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &l);
            build(*cdx);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ASSERT_TRUE(done || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)) << status;
        completed = completed || done;
        auto cdx = CdxFile::open(file, false, text::polish_collation());
        if (cdx->has_tag("A")) {
            EXPECT_EQ(our_walk(*cdx, "A"), walk_a);
            EXPECT_EQ(read_all(file), read_all(whole));
        } else {
            EXPECT_TRUE(cdx->tags().empty());
        }
    }
    EXPECT_TRUE(completed);
}

// The tags a build does not touch come through as they were: those another program wrote, and
// those whose headers move because a tag before them was deleted.
TEST(CdxRebuild, OtherTagsComeThroughUnchanged) {
    QRV_NEEDS_FOREIGN_FIXTURES();
    TempDir dir;
    const std::filesystem::path fixtures = QRV_FIXTURES_DIR;
    const auto file = dir / "rooms.cdx";
    std::filesystem::copy_file(fixtures / "dbd-xbase/rooms.cdx", file);
    const Structure s = {{"ROOMNAME", 'C', 40, 0}, {"FACILITY", 'C', 10, 0}};
    auto cdx = CdxFile::open(file, true, text::polish_collation(), &s);
    std::vector<std::pair<std::string, testing::Walk>> before;
    for (const TagInfo& t : cdx->tags()) before.emplace_back(t.name, testing::index_dump(file, t.name, 'C'));
    ASSERT_EQ(before.size(), 5u);

    cdx->delete_tag(before.front().first);
    before.erase(before.begin());
    cdx->build_tag({"EXTRA", "x", "", 'C', 4, false, false}, {{"BBBB", 2}, {"AAAA", 1}});
    std::vector<std::string> names;
    for (const TagInfo& t : cdx->tags()) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"FACILITY", "AUDIO", "MAIN", "FILM", "EXTRA"}));
    EXPECT_EQ(cdx->tag_info("AUDIO").for_expression, "TRIM(UPPER(facility))==\"AUDIO\"");
    for (const auto& [tag, walk] : before) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(testing::index_dump(file, tag, 'C'), walk);
        EXPECT_EQ(our_walk(*cdx, tag), walk);
    }
    EXPECT_EQ(our_walk(*cdx, "EXTRA"), (testing::Walk{{"AAAA", "1"}, {"BBBB", "2"}}));
}

// Long keys make nodes of two entries, so most inserts split a leaf and its parents; a full disk
// stops such an insert before it changes a page.
TEST(CdxRebuild, AnInsertOnAFullDiskLeavesTheTreeWhole) {
    TempDir dir;
    const auto file = dir / "long.cdx";
    auto cdx = CdxFile::create(file, text::polish_collation());
    auto long_key = [](int i) {
        std::string k = "K" + std::to_string(1000 + i);
        k.resize(240, 'x');
        return k;
    };
    Keys model;
    for (int i = 0; i < 40; i += 2) model.emplace_back(long_key(i), static_cast<std::uint32_t>(i + 1));
    cdx->build_tag({"L", "l", "", 'C', 240, false, false}, model);
    int failures = 0;
    for (int i = 1; i < 40 && failures < 3; i += 2) {
        const auto size = std::filesystem::file_size(file);
        try {
            FileSizeLimit full(size + 512);
            cdx->insert("L", long_key(i), static_cast<std::uint32_t>(i + 1));
            model.emplace_back(long_key(i), static_cast<std::uint32_t>(i + 1));
        } catch (const rt::RuntimeError& e) {
            EXPECT_EQ(e.genCode, rt::kGenWrite);
            EXPECT_EQ(std::filesystem::file_size(file), size);
            ++failures;
        }
    }
    ASSERT_GT(failures, 0);
    std::sort(model.begin(), model.end());
    Keys walk;
    auto c = cdx->cursor("L");
    for (bool ok = c.first(); ok; ok = c.next()) walk.emplace_back(c.key(), c.recno());
    EXPECT_EQ(walk, model);
    for (const auto& [k, r] : model) EXPECT_TRUE(c.seek_entry(k, r)) << r;
    EXPECT_EQ(testing::index_dump(file, "L", 'C'), our_walk(*cdx, "L"));
}

TEST(CdxRebuild, AFailedReindexKeepsEveryTagOfTheTable) {
    testkit::tables::TempDir dir;
    std::vector<testkit::tables::Row> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({rt::Value("N" + std::to_string((i * 37) % 3000)), rt::Value(static_cast<double>(i % 97))});
    const auto dbf = testkit::tables::make_table(dir.path(), "t.dbf", testkit::tables::schema("NAZWA C 20; KWOTA N 8 2"), rows);
    rt::Settings settings;
    Workspace ws(settings);
    {
        WorkArea& a = ws.use(dbf, "t");
        a.ord_create(dir / "t.cdx", "NAZWA", "NAZWA");
        a.ord_create(dir / "t.cdx", "KWOTA", "STR(KWOTA,8,2)+NAZWA");
        ws.close("t");
    }
    const std::string before = read_all(dir / "t.cdx");
    WorkArea& a = ws.use(dbf, "t");
    a.ord_list_add(dir / "t.cdx");
    try {
        FileSizeLimit full(before.size() / 3);
        a.reindex();
        ADD_FAILURE() << "the reindex went through";
    } catch (const rt::RuntimeError& e) {
        EXPECT_EQ(e.genCode, rt::kGenWrite);
        EXPECT_EQ(e.filename, (dir / "t.cdx").string());
    }
    EXPECT_EQ(read_all(dir / "t.cdx"), before);
    ws.close("t");
    WorkArea& b = ws.use(dbf, "t");
    b.ord_list_add(dir / "t.cdx");
    b.ord_set_focus("KWOTA");
    std::uint32_t n = 0;
    for (b.go_top(); !b.eof(); b.skip()) ++n;
    EXPECT_EQ(n, 3000u);
}

// Tags made together from one pass read, by us and by the independent reader, exactly as the same
// tags made one by one: a tag of the bag named again is replaced in its place, a name given twice
// takes its later key, and a key that cannot be compiled leaves the file without any of them.
TEST(CdxRebuild, TagsMadeTogetherReadAsTagsMadeOneByOne) {
    testkit::tables::TempDir dir;
    std::vector<testkit::tables::Row> rows;
    const std::string names[] = {std::string("Żuraw"_pl), "zenon", std::string("Łąka"_pl), "abc", std::string("Ćma"_pl), "lis"};
    for (int i = 0; i < 2500; ++i)
        rows.push_back({rt::Value(names[i % 6] + std::to_string((i * 37) % 500)), rt::Value(static_cast<double>(i % 97)),
                        rt::Value(rt::Date::from_ymd(2026, 1 + i % 12, 1 + i % 28))});
    const auto dbf = testkit::tables::make_table(dir.path(), "t.dbf",
                                                 testkit::tables::schema("NAZWA C 20; KWOTA N 8 2; DATA D"), rows, {5, 9});
    const std::vector<WorkArea::NewTag> tags = {{"nazwa", "NAZWA"},
                                                {"kwota", "STR(KWOTA,8,2)+NAZWA"},
                                                {"data", "DTOS(DATA)"},
                                                {"nazwa", "UPPER(NAZWA)"}};
    rt::Settings settings;
    Workspace ws(settings);
    for (const char* bag : {"one.cdx", "all.cdx"}) {
        WorkArea& a = ws.use(dbf, "t");
        a.ord_create(dir / bag, "DATA", "NAZWA");  // there before, replaced in its place
        if (std::string(bag) == "one.cdx") {
            for (const auto& t : tags) a.ord_create(dir / bag, t.name, t.key);
        } else {
            a.ord_create(dir / bag, tags);
        }
        EXPECT_EQ(a.ord_focus(), "NAZWA") << bag;
        ws.close("t");
    }
    Structure s = testkit::tables::schema("NAZWA C 20; KWOTA N 8 2; DATA D");
    auto one = CdxFile::open(dir / "one.cdx", false, text::polish_collation(), &s);
    auto all = CdxFile::open(dir / "all.cdx", false, text::polish_collation(), &s);
    std::vector<std::pair<std::string, std::string>> one_tags, all_tags;
    for (const TagInfo& t : one->tags()) one_tags.emplace_back(t.name, t.expression);
    for (const TagInfo& t : all->tags()) all_tags.emplace_back(t.name, t.expression);
    EXPECT_EQ(all_tags, (std::vector<std::pair<std::string, std::string>>{
                            {"DATA", "DTOS(DATA)"}, {"NAZWA", "UPPER(NAZWA)"}, {"KWOTA", "STR(KWOTA,8,2)+NAZWA"}}));
    EXPECT_EQ(all_tags, one_tags);
    for (const auto& [tag, expr] : all_tags) {
        SCOPED_TRACE(tag);
        const auto walk = our_walk(*one, tag);
        EXPECT_EQ(walk.size(), 2500u);
        EXPECT_EQ(our_walk(*all, tag), walk);
        const auto read = testing::index_dump(dir / "all.cdx", tag, 'C');
        EXPECT_EQ(read.size(), 2500u);
        EXPECT_EQ(read, testing::index_dump(dir / "one.cdx", tag, 'C'));
    }

    const std::string before = read_all(dir / "all.cdx");
    WorkArea& a = ws.use(dbf, "t");
    const std::vector<WorkArea::NewTag> bad = {{"extra", "NAZWA"}, {"broken", "NIEMA+NAZWA"}};
    EXPECT_THROW(a.ord_create(dir / "all.cdx", bad), rt::RuntimeError);
    ws.close("t");
    EXPECT_EQ(read_all(dir / "all.cdx"), before);
}

}  // namespace
}  // namespace qrv::table
