#include "platform/fs/fs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/fs/file_handle.h"
#include "platform/text/literal.h"

using namespace qrv::literals;
namespace fs = qrv::fs;
namespace stdfs = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qrv_fs_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        for (const char* d : {"c", "d", "kit"}) stdfs::create_directories(root / d);
        files = std::make_unique<fs::FileSystem>(
            fs::DriveMap{{'C', (root / "c").string()}, {'d', (root / "d").string() + "/"}, {'Z', "/"}},
            (root / "kit").string());
    }
    void TearDown() override {
        files.reset();
        std::error_code ec;
        for (auto& e : stdfs::recursive_directory_iterator(root, ec))
            if (!e.is_symlink()) stdfs::permissions(e.path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        stdfs::remove_all(root, ec);
    }

    // Host-side helpers, independent of the layer under test.
    std::string host(const std::string& rel) const { return (root / rel).string(); }
    void put(const std::string& rel, const std::string& content = "x") {
        stdfs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << content;
    }
    std::string get(const std::string& rel) const {
        std::ifstream in(root / rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool there(const std::string& rel) const { return stdfs::exists(stdfs::symlink_status(root / rel)); }
    void read_only(const std::string& rel) { ::chmod(host(rel).c_str(), 0444); }
    bool xattrs_supported() {
        put("probe");
        bool ok = ::setxattr(host("probe").c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0;
        stdfs::remove(root / "probe");
        return ok;
    }

    stdfs::path root;
    std::unique_ptr<fs::FileSystem> files;
    fs::FaultScope faults;
};

// ---------------------------------------------------------------------------------------------
TEST(DriveMap, ParsesLettersAndSkipsMalformedEntries) {
    struct Case {
        const char* spec;
        fs::DriveMap want;
    } cases[] = {
        {"C=/srv/qrv-c;Z=/", {{'C', "/srv/qrv-c"}, {'Z', "/"}}},
        {"c=/x/;;bad;D=;1=/y;e=/e", {{'C', "/x"}, {'E', "/e"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fs::parse_drive_map(c.spec), c.want) << c.spec;
}

TEST(DriveMap, EnvironmentOrXdgDefault) {
    std::string saved_drives = std::getenv("QRV_DRIVES") ? std::getenv("QRV_DRIVES") : "";
    std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("QRV_DRIVES", "C=/srv/c;E=/mnt/e", 1);
    {
        fs::FileSystem f;
        EXPECT_EQ(f.drives(), (fs::DriveMap{{'C', "/srv/c"}, {'E', "/mnt/e"}}));
        EXPECT_EQ(f.kit_folder(), stdfs::current_path().string());
    }
    ::unsetenv("QRV_DRIVES");
    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    {
        fs::FileSystem f;
        EXPECT_EQ(f.drives(), (fs::DriveMap{{'C', "/data/home/qrv/drive_c"}, {'Z', "/"}}));
    }
    if (saved_drives.empty()) ::unsetenv("QRV_DRIVES"); else ::setenv("QRV_DRIVES", saved_drives.c_str(), 1);
    if (saved_xdg.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
TEST_F(FsTest, WindowsPathsMapToHostPaths) {
    put("kit/Str/KS_DOK.DBF");
    put("kit/Str/calls.FPT");
    put("kit/both/a.txt");
    put("kit/both/A.TXT");
    put("kit/ŻÓŁW/plik.txt");
    put("c/Varnisko/Qrv/x");
    struct Case {
        std::string in;
        std::optional<std::string> want;  // relative to root; nullopt: refused
    } cases[] = {
        // drive letters, either case, trailing "\" or not, "/" as a separator
        {"C:\\Varnisko\\Qrv\\2026\\", "c/Varnisko/Qrv/2026"},
        {"c:\\varnisko\\QRV\\", "c/Varnisko/Qrv"},
        {"C:\\", "c"},
        {"C:", "c"},
        {"C:Varnisko", "c/Varnisko"},
        {"D:\\a\\b", "d/a/b"},
        {"C:/Varnisko/Qrv", "c/Varnisko/Qrv"},
        {"C:\\Varnisko\\\\Qrv", "c/Varnisko/Qrv"},
        {"\\Varnisko", "c/Varnisko"},
        // the kit folder
        {".\\", "kit"},
        {".\\str\\", "kit/Str"},
        {"str\\nazwy.dbf", "kit/Str/nazwy.dbf"},
        {".\\str\\ks_dok.dbf", "kit/Str/KS_DOK.DBF"},
        {".\\STR\\CALLS.fpt", "kit/Str/calls.FPT"},
        {std::string(".\\"_pl) + std::string("żółw\\PLIK.TXT"_pl), "kit/ŻÓŁW/plik.txt"},
        // an exact match wins; otherwise the first by bytes
        {"both\\a.txt", "kit/both/a.txt"},
        {"both\\A.TXT", "kit/both/A.TXT"},
        {"both\\A.txt", "kit/both/A.TXT"},
        // missing components kept as written, also after the first missing one
        {".\\str\\Nowy\\KS_DOK.DBF", "kit/Str/Nowy/KS_DOK.DBF"},
        {".\\nowy\\..\\str\\ks_dok.dbf", "kit/Str/KS_DOK.DBF"},
        {"C:\\..\\..\\x", "c/x"},
        {"..\\c\\Varnisko", "c/Varnisko"},  // the kit's parent
        {".\\..\\kit\\str", "kit/Str"},
        {".\\.\\str\\.\\ks_dok.dbf", "kit/Str/KS_DOK.DBF"},
        // refused
        {"", std::nullopt},
        {"Q:\\x", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"C:\\a*b", std::nullopt},
        {"C:\\a?b\\", std::nullopt},
        {"C:\\a|b", std::nullopt},
        {"C:\\a\\b:c", std::nullopt},
        {"C:\\a\tb", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = files->host_path(c.in);
        if (!c.want) {
            EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("<none>"), host(*c.want)) << c.in;
        }
    }
}

// Each probe answers as the host does for the entry the path names, whether the name is spelled as
// stored, in another case, missing, a link, or runs through a file.
TEST_F(FsTest, ProbesAnswerForTheNamedEntry) {
    put("c/Firma/KS_DOK.DBF", "12345");
    put("c/Firma/Sub/x.txt");
    stdfs::create_symlink(root / "c/Firma/KS_DOK.DBF", root / "c/Firma/link.dbf");
    stdfs::create_directory_symlink(root / "c/Firma/Sub", root / "c/Firma/LinkSub");
    stdfs::create_symlink(root / "c/Firma/gone", root / "c/Firma/dangling.dbf");
    struct Case {
        const char* path;
        bool file, folder;
        std::int64_t size;
        std::optional<std::string> attr;
    } cases[] = {
        {"C:\\Firma\\KS_DOK.DBF", true, false, 5, "A"},
        {"C:\\Firma\\ks_dok.dbf", true, false, 5, "A"},
        {"C:\\firma\\Ks_Dok.Dbf", true, false, 5, "A"},
        {"C:\\Firma\\KS_DOK.DBF.~sw", false, false, -1, std::nullopt},
        {"C:\\Firma\\Nowy\\KS_DOK.DBF", false, false, -1, std::nullopt},
        {"C:\\Firma\\KS_DOK.DBF\\x", false, false, -1, std::nullopt},
        {"C:\\Firma\\LINK.DBF", true, false, 5, "A"},
        {"C:\\Firma\\linksub\\X.TXT", true, false, 1, "A"},
        {"C:\\Firma\\LinkSub", false, true, -1, "D"},
        {"C:\\Firma\\sub\\", false, true, -1, "D"},
        {"C:\\Firma\\dangling.dbf", false, false, -1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files->file_exists(c.path), c.file) << c.path;
        EXPECT_EQ(files->folder_exists(c.path), c.folder) << c.path;
        EXPECT_EQ(files->exists(c.path), c.file || c.folder) << c.path;
        EXPECT_EQ(files->file_size(c.path), c.size) << c.path;
        const auto found = files->find_file(c.path);
        EXPECT_EQ(found.has_value(), c.file) << c.path;
        if (found) {
            EXPECT_EQ(found->size, c.size) << c.path;
            EXPECT_EQ(found->host, files->host_path(c.path).value_or("")) << c.path;
        }
        auto a = files->attributes(c.path);
        EXPECT_EQ(a ? std::optional<std::string>(fs::attr_text(*a)) : std::nullopt, c.attr) << c.path;
    }
}

// A folder listed to look up one name is not listed again for the next while nothing changes in
// it; whatever changes it meanwhile (a direct host call, another process, a folder put in its place)
// must show in the very next lookup.
TEST_F(FsTest, LookupsSeeWhatChangedSinceTheLastOne) {
    put("c/a/firma/KS_DOK.DBF");
    auto make = [&](const char* rel) { return [this, rel] { put(rel); }; };
    auto in_child = [&](const char* rel) {
        return [this, rel] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int fd = ::open(host(rel).c_str(), O_WRONLY | O_CREAT, 0666);
                const bool made = fd >= 0 && ::close(fd) == 0;
                // The child looks through its copy of the file layer too, as a forked helper would;
                // what it learns must not be lost to the parent.
                files->file_exists("C:\\a\\firma\\brak.txt");
                ::_exit(made ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        };
    };
    struct Step {
        std::function<void()> change;
        std::string probe;
        std::optional<std::string> found;  // the host entry the probe finds, relative to root
    } steps[] = {
        {[] {}, "C:\\a\\firma\\ks_dok.dbf.~sw", std::nullopt},
        {make("c/a/firma/KS_DOK.DBF.~SW"), "C:\\a\\firma\\ks_dok.dbf.~sw", "c/a/firma/KS_DOK.DBF.~SW"},
        {[&] { stdfs::rename(root / "c/a/firma/KS_DOK.DBF.~SW", root / "c/a/firma/Ks_Dok.Dbf.~Sw"); },
         "C:\\a\\firma\\ks_dok.dbf.~sw", "c/a/firma/Ks_Dok.Dbf.~Sw"},
        {[&] { stdfs::remove(root / "c/a/firma/Ks_Dok.Dbf.~Sw"); }, "C:\\a\\firma\\ks_dok.dbf.~sw", std::nullopt},
        {make("c/a/firma/ŻÓŁW.TXT"), std::string("C:\\a\\firma\\") + std::string("żółw.txt"_pl), "c/a/firma/ŻÓŁW.TXT"},
        {in_child("c/a/firma/Nowy.txt"), "C:\\a\\firma\\NOWY.TXT", "c/a/firma/Nowy.txt"},
        {in_child("c/a/firma/Drugi.txt"), "C:\\a\\firma\\drugi.TXT", "c/a/firma/Drugi.txt"},
        // Of two spellings the first by bytes wins, and the other once the first is gone.
        {make("c/a/firma/ks_dok.DBF"), "C:\\a\\firma\\Ks_dok.dbf", "c/a/firma/KS_DOK.DBF"},
        {[&] { stdfs::remove(root / "c/a/firma/KS_DOK.DBF"); }, "C:\\a\\firma\\Ks_dok.dbf", "c/a/firma/ks_dok.DBF"},
        // The folder's parent renamed and another folder made under the old path.
        {[&] {
             stdfs::rename(root / "c/a", root / "c/b");
             put("c/a/firma/INNY.TXT");
         },
         "C:\\a\\firma\\inny.txt", "c/a/firma/INNY.TXT"},
        {[] {}, "C:\\a\\firma\\ks_dok.dbf", std::nullopt},
    };
    for (const auto& st : steps) {
        st.change();
        // The probe for seldom-present names answers from the kept names first: it must see the
        // change as well.
        EXPECT_EQ(files->rare_file_exists(st.probe), st.found.has_value()) << st.probe;
        EXPECT_EQ(files->file_exists(st.probe), st.found.has_value()) << st.probe;
        if (st.found) {
            EXPECT_EQ(files->host_path(st.probe).value_or(""), host(*st.found)) << st.probe;
        }
    }
}

// A folder listed without plain files again and again (a work folder emptied before and after many
// steps) is told so from its kept names; whatever fills it meanwhile must show in the very next
// listing.
TEST_F(FsTest, ListingsOfAnEmptyFolderSeeWhatChangedSinceTheLastOne) {
    stdfs::create_directories(root / "c/x/w");
    auto in_child = [&](const char* rel) {
        return [this, rel] {
            const pid_t pid = ::fork();
            if (pid == 0) {
                const int fd = ::open(host(rel).c_str(), O_WRONLY | O_CREAT, 0666);
                ::_exit(fd >= 0 && ::close(fd) == 0 ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        };
    };
    auto gone = [&](const char* rel) { return [this, rel] { stdfs::remove(root / rel); }; };
    struct Step {
        std::function<void()> change;
        std::vector<std::string> names;
        std::size_t folders = 0;  // besides the dots
    } steps[] = {
        {[] {}, {}},
        {[] {}, {}},
        {[] {}, {}},
        {[&] { put("c/x/w/A.TXT"); }, {"A.TXT"}},
        {gone("c/x/w/A.TXT"), {}},
        {in_child("c/x/w/B.TXT"), {"B.TXT"}},
        {gone("c/x/w/B.TXT"), {}},
        // A folder in it is no plain file, nor is what lies in that folder; a file moved out of
        // it is.
        {[&] { stdfs::create_directories(root / "c/x/w/sub"); }, {}, 1},
        {[&] { put("c/x/w/sub/E.TXT"); }, {}, 1},
        {[&] { stdfs::rename(root / "c/x/w/sub/E.TXT", root / "c/x/w/E.TXT"); }, {"E.TXT"}, 1},
        {[&] { stdfs::rename(root / "c/x/w/E.TXT", root / "c/x/w/sub/E.TXT"); }, {}, 1},
        {[&] { stdfs::remove_all(root / "c/x/w/sub"); }, {}},
        // The folder's parent renamed and another folder made under the old path.
        {[&] {
             stdfs::rename(root / "c/x", root / "c/y");
             put("c/x/w/C.TXT");
         },
         {"C.TXT"}},
        {gone("c/x/w/C.TXT"), {}},
        {[] {}, {}},
        // The folder itself replaced by a full one.
        {[&] {
             stdfs::remove(root / "c/x/w");
             put("c/x/w/D.TXT");
         },
         {"D.TXT"}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        steps[i].change();
        std::vector<std::string> names;
        for (const auto& e : files->list("C:\\x\\w\\*.*")) names.push_back(e.name);
        EXPECT_EQ(names, steps[i].names);
        EXPECT_EQ(files->last_error(), 0);
        // A listing that takes folders still gives the dots and the folders.
        EXPECT_EQ(files->list("C:\\x\\w\\*.*", "D").size(), steps[i].names.size() + steps[i].folders + 2);
    }
}

TEST_F(FsTest, HostPathsMapBackToWindowsPaths) {
    // A path outside C and D falls to Z, the host's root.
    std::string z = "Z:" + host("cc/x");
    for (char& ch : z)
        if (ch == '/') ch = '\\';
    struct Case {
        std::string host;
        bool folder;
        std::optional<std::string> want;
    } cases[] = {
        {host("c"), true, "C:\\"},
        {host("c/Varnisko/Qrv"), false, "C:\\Varnisko\\Qrv"},
        {host("c/Varnisko/Qrv/"), true, "C:\\Varnisko\\Qrv\\"},
        {host("d/żółw"), false, std::string("D:\\żółw"_pl)},
        {host("cc/x"), false, z},
        {"/", true, "Z:\\"},
        {"relative/path", false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(files->windows_path(c.host, c.folder), c.want) << c.host;
}

// ---------------------------------------------------------------------------------------------
TEST_F(FsTest, ListingsFilterByMaskKindAndRefuseUnsafeNames) {
    put("c/dir/KS_DOK.DBF", "12345");
    put("c/dir/calls.FPT");
    put("c/dir/żółw.txt");
    put("c/dir/.ukryty");
    put("c/dir/noext");
    put("c/dir/SUB/inner.dbf");
    for (const char* bad : {"a\\b.txt", "a*b.txt", "a?b.txt", "a\x01" "b.txt", "中.txt", "\xff.txt"}) put(std::string("c/dir/") + bad);
    stdfs::create_directory_symlink(root / "c/dir/SUB", root / "c/dir/link_dir");
    stdfs::create_symlink(root / "c/dir/KS_DOK.DBF", root / "c/dir/link_file.txt");
    stdfs::create_symlink(root / "c/dir/gone", root / "c/dir/dangling.txt");
    ::mkfifo(host("c/dir/pipe.txt").c_str(), 0666);

    const std::string zolw = std::string("żółw.txt"_pl);
    struct Case {
        std::string pattern, kinds;
        std::vector<std::string> want;
    } cases[] = {
        {"C:\\dir\\*.*", "", {"calls.FPT", "KS_DOK.DBF", "link_file.txt", "noext", zolw}},
        {"C:\\dir\\*", "", {"calls.FPT", "KS_DOK.DBF", "link_file.txt", "noext", zolw}},
        {"C:\\dir\\", "", {"calls.FPT", "KS_DOK.DBF", "link_file.txt", "noext", zolw}},
        {"C:\\dir\\*.dbf", "", {"KS_DOK.DBF"}},
        {"c:\\DIR\\ks_*.d?f", "", {"KS_DOK.DBF"}},
        {"C:\\dir\\*.fpt", "", {"calls.FPT"}},
        {"C:\\dir\\" + std::string("ŻÓŁW.*"_pl), "", {zolw}},
        {"C:\\dir\\*.", "", {"noext"}},
        {"C:\\dir\\*.*", "H", {".ukryty", "calls.FPT", "KS_DOK.DBF", "link_file.txt", "noext", zolw}},
        {"C:\\dir\\*.*", "D", {".", "..", "calls.FPT", "KS_DOK.DBF", "link_file.txt", "noext", "SUB", zolw}},
        {"C:\\dir\\*.", "d", {".", "..", "noext", "SUB"}},
        {"C:\\dir\\*.dbf", "D", {"KS_DOK.DBF"}},
        {"C:\\*.*", "D", {"dir"}},  // no "." and ".." at a drive's root
        {"C:\\dir\\nothing*.xyz", "DHS", {}},
        {"C:\\missing\\*.*", "", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : files->list(c.pattern, c.kinds)) got.push_back(e.name);
        EXPECT_EQ(got, c.want) << c.pattern << " [" << c.kinds << "]";
    }
    EXPECT_EQ(files->last_error(), ENOENT);

    auto entries = files->list("C:\\dir\\*.*", "D");
    auto find = [&](const std::string& n) {
        for (const auto& e : entries)
            if (e.name == n) return e;
        return fs::DirEntry{};
    };
    EXPECT_EQ(find("SUB").attr, "D");
    EXPECT_TRUE(find("SUB").is_folder());
    EXPECT_EQ(find(".").attr, "D");
    EXPECT_EQ(find("KS_DOK.DBF").attr, "A");
    EXPECT_EQ(find("KS_DOK.DBF").size, 5);
    EXPECT_FALSE(find("KS_DOK.DBF").date.empty());
    EXPECT_EQ(find("KS_DOK.DBF").time.size(), 8u);
}

TEST_F(FsTest, ListingKindsFollowAttributes) {
    if (!xattrs_supported()) GTEST_SKIP() << "no user extended attributes here";
    put("c/dir/plain.txt");
    put("c/dir/hidden.txt");
    put("c/dir/system.txt");
    put("c/dir/both.txt");
    put("c/dir/ro.txt");
    stdfs::create_directory(root / "c/dir/HidDir");
    ASSERT_TRUE(files->change_attributes("C:\\dir\\hidden.txt", "+H"));
    ASSERT_TRUE(files->change_attributes("C:\\dir\\system.txt", "+S-A"));
    ASSERT_TRUE(files->change_attributes("C:\\dir\\both.txt", "+H+S"));
    ASSERT_TRUE(files->change_attributes("C:\\dir\\ro.txt", "+R"));
    ASSERT_TRUE(files->change_attributes("C:\\dir\\HidDir", "+H"));
    struct Case {
        std::string kinds;
        std::vector<std::string> want;
    } cases[] = {
        {"", {"plain.txt", "ro.txt"}},
        {"H", {"hidden.txt", "plain.txt", "ro.txt"}},
        {"S", {"plain.txt", "ro.txt", "system.txt"}},
        {"HS", {"both.txt", "hidden.txt", "plain.txt", "ro.txt", "system.txt"}},
        {"D", {".", "..", "plain.txt", "ro.txt"}},
        {"DH", {".", "..", "hidden.txt", "HidDir", "plain.txt", "ro.txt"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : files->list("C:\\dir\\*.*", c.kinds)) got.push_back(e.name);
        EXPECT_EQ(got, c.want) << c.kinds;
    }
    std::map<std::string, std::string> attrs;
    for (const auto& e : files->list("C:\\dir\\*.*", "DHS")) attrs[e.name] = e.attr;
    EXPECT_EQ(attrs["plain.txt"], "A");
    EXPECT_EQ(attrs["hidden.txt"], "HA");
    EXPECT_EQ(attrs["system.txt"], "S");
    EXPECT_EQ(attrs["both.txt"], "HSA");
    EXPECT_EQ(attrs["ro.txt"], "RA");
    EXPECT_EQ(attrs["HidDir"], "HD");
    EXPECT_TRUE(files->file_exists("C:\\dir\\both*.txt"));
    EXPECT_FALSE(files->file_exists("C:\\dir\\none*.txt"));
}

TEST_F(FsTest, AttributeChanges) {
    if (!xattrs_supported()) GTEST_SKIP() << "no user extended attributes here";
    put("c/f.txt");
    put("c/.dot");
    struct Case {
        std::string change;
        bool ok;
        std::string attrs_after;
    } cases[] = {
        {"+R", true, "RA"},      {"+H+S", true, "RHSA"}, {"-R-S-H", true, "A"}, {"-A", true, ""},
        {"+a", true, "A"},       {"+R-R", true, "A"},    {"R", false, "A"},     {"+X", false, "A"},
        {"+", false, "A"},       {"", true, "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files->change_attributes("C:\\F.TXT", c.change), c.ok) << c.change;
        if (!c.ok) {
            EXPECT_EQ(files->last_error(), EINVAL) << c.change;
        }
        EXPECT_EQ(fs::attr_text(files->attributes("C:\\f.txt").value_or(0xFF)), c.attrs_after) << c.change;
    }
    // A leading dot hides whatever the attribute says.
    EXPECT_EQ(fs::attr_text(*files->attributes("C:\\.dot")), "HA");
    EXPECT_TRUE(files->change_attributes("C:\\.dot", "-H"));
    EXPECT_EQ(fs::attr_text(*files->attributes("C:\\.dot")), "HA");
    EXPECT_FALSE(files->attributes("C:\\missing"));
    EXPECT_FALSE(files->change_attributes("C:\\missing", "-R"));
    // The stored form is the one Wine and Samba read.
    ASSERT_TRUE(files->change_attributes("C:\\f.txt", "+H"));
    char buf[16] = {};
    ASSERT_GT(::getxattr(host("c/f.txt").c_str(), "user.DOSATTRIB", buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "0x22");
}

// ---------------------------------------------------------------------------------------------
TEST_F(FsTest, EraseRefusesReadOnlyAndFolders) {
    put("c/a.txt");
    put("c/ro.txt");
    read_only("c/ro.txt");
    stdfs::create_directory(root / "c/sub");
    struct Case {
        std::string path;
        bool ok;
        int error;
    } cases[] = {
        {"C:\\A.TXT", true, 0},
        {"C:\\a.txt", false, ENOENT},
        {"C:\\ro.txt", false, EACCES},
        {"C:\\sub", false, EISDIR},
        {"Q:\\x", false, ENOENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files->erase(c.path), c.ok) << c.path;
        EXPECT_EQ(files->last_error(), c.error) << c.path;
    }
    EXPECT_TRUE(there("c/ro.txt"));
    EXPECT_TRUE(files->change_attributes("C:\\ro.txt", "-R-S-H"));
    EXPECT_TRUE(files->erase("C:\\ro.txt"));
    EXPECT_FALSE(there("c/ro.txt"));
}

// erase_file answers as file_exists and then erase would, from one look at the name.
TEST_F(FsTest, EraseOfWhatMayBeNoFileAnswersAsALookThenAnErase) {
    struct Case {
        const char* label;
        std::string path;
        std::optional<bool> erased;  // nullopt: no file there, nothing done
        int error;
        const char* left;  // what must still be there afterwards, relative to root
    } cases[] = {
        {"a file in another case", "C:\\A.TXT", true, 0, nullptr},
        {"gone", "C:\\a.txt", std::nullopt, 0, nullptr},
        {"read-only", "C:\\ro.txt", false, EACCES, "c/ro.txt"},
        {"a folder", "C:\\sub", std::nullopt, 0, "c/sub"},
        {"a link to a file goes, not the file", "C:\\link.txt", true, 0, "c/b.txt"},
        {"a link to a folder", "C:\\dirlink", std::nullopt, 0, "c/dirlink"},
        {"a mask matching a file names no file to erase", "C:\\b.*", false, ENOENT, "c/b.txt"},
        {"not mappable", "Q:\\x", std::nullopt, 0, nullptr},
    };
    put("c/a.txt");
    put("c/b.txt");
    put("c/ro.txt");
    read_only("c/ro.txt");
    stdfs::create_directory(root / "c/sub");
    stdfs::create_symlink(root / "c/b.txt", root / "c/link.txt");
    stdfs::create_directory_symlink(root / "c/sub", root / "c/dirlink");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        files->erase("Q:\\x");  // a last error of its own before each
        EXPECT_EQ(files->erase_file(c.path), c.erased);
        if (c.erased) {
            EXPECT_EQ(files->last_error(), c.error);
        }
        if (c.left) {
            EXPECT_TRUE(there(c.left));
        }
    }
    EXPECT_FALSE(there("c/a.txt"));
    EXPECT_FALSE(there("c/link.txt"));
}

TEST_F(FsTest, RenameNeverReplaces) {
    put("c/a.txt", "A");
    put("c/b.txt", "B");
    stdfs::create_directory(root / "c/dir");
    EXPECT_FALSE(files->rename("C:\\a.txt", "C:\\B.TXT"));
    EXPECT_EQ(files->last_error(), EEXIST);
    EXPECT_EQ(get("c/a.txt"), "A");
    EXPECT_EQ(get("c/b.txt"), "B");

    EXPECT_TRUE(files->rename("C:\\A.TXT", "C:\\c.txt"));
    EXPECT_EQ(get("c/c.txt"), "A");
    EXPECT_FALSE(there("c/a.txt"));
    // A change of case only gives the entry the new spelling.
    EXPECT_TRUE(files->rename("C:\\c.txt", "C:\\C.TXT"));
    EXPECT_TRUE(there("c/C.TXT"));
    EXPECT_FALSE(there("c/c.txt"));
    EXPECT_TRUE(files->rename("C:\\dir\\", "C:\\Folder"));
    EXPECT_TRUE(files->folder_exists("C:\\folder\\"));
    EXPECT_FALSE(files->rename("C:\\missing", "C:\\x"));
    EXPECT_EQ(files->last_error(), ENOENT);
}

TEST_F(FsTest, CopyCarriesContentsModeTimeAndAttributes) {
    put("c/src.dbf", std::string("\x03\x00\x1a", 3));
    ::chmod(host("c/src.dbf").c_str(), 0444);
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, host("c/src.dbf").c_str(), times, 0);
    bool xattrs = ::setxattr(host("c/src.dbf").c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;

    ASSERT_TRUE(files->copy_file("C:\\SRC.DBF", "D:\\copy.dbf"));
    EXPECT_EQ(get("d/copy.dbf"), std::string("\x03\x00\x1a", 3));
    struct stat st {};
    ASSERT_EQ(::stat(host("d/copy.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    if (xattrs) {
        EXPECT_EQ(fs::attr_text(*files->attributes("D:\\copy.dbf")), "RHA");
    }
}

TEST_F(FsTest, CopyReplacesButRefusesUnsafeTargets) {
    put("c/src.txt", "new");
    put("c/old.txt", "old contents");
    put("c/ro.txt", "keep");
    read_only("c/ro.txt");
    stdfs::create_directory(root / "c/dir");
    ::mkfifo(host("c/pipe").c_str(), 0666);
    struct Case {
        std::string from, to;
        bool ok;
        int error;
    } cases[] = {
        {"C:\\src.txt", "C:\\OLD.TXT", true, 0},
        {"C:\\src.txt", "C:\\ro.txt", false, EACCES},
        {"C:\\src.txt", "C:\\SRC.TXT", false, EINVAL},  // onto itself would empty it
        {"C:\\src.txt", "C:\\dir", false, EISDIR},
        {"C:\\dir", "C:\\x.txt", false, EISDIR},
        {"C:\\src.txt", "C:\\pipe", false, EACCES},
        {"C:\\pipe", "C:\\x.txt", false, EACCES},
        {"C:\\missing.txt", "C:\\x.txt", false, ENOENT},
        {"C:\\src.txt", "C:\\nofolder\\x.txt", false, ENOENT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(files->copy_file(c.from, c.to), c.ok) << c.from << " -> " << c.to;
        EXPECT_EQ(files->last_error(), c.error) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(get("c/old.txt"), "new");
    EXPECT_EQ(get("c/ro.txt"), "keep");
    EXPECT_EQ(get("c/src.txt"), "new");
    EXPECT_FALSE(there("c/x.txt"));
}

// ---------------------------------------------------------------------------------------------
TEST_F(FsTest, FoldersWithAndWithoutFinalBackslash) {
    EXPECT_TRUE(files->make_folder("C:\\Varnisko\\"));
    EXPECT_FALSE(files->make_folder("C:\\varnisko"));  // the same folder, already there
    EXPECT_EQ(files->last_error(), EEXIST);
    EXPECT_TRUE(files->make_folder("C:\\VARNISKO\\Qrv"));
    EXPECT_TRUE(stdfs::is_directory(root / "c/Varnisko/Qrv"));
    EXPECT_FALSE(files->make_folder("C:\\a\\b\\c\\"));  // one level only
    EXPECT_EQ(files->last_error(), ENOENT);
    EXPECT_TRUE(files->folder_exists("C:\\varnisko\\qrv\\"));
    EXPECT_FALSE(files->file_exists("C:\\varnisko\\qrv\\"));
    EXPECT_TRUE(files->exists("C:\\varnisko\\qrv"));

    put("c/Varnisko/Qrv/f.txt");
    EXPECT_FALSE(files->remove_folder("C:\\Varnisko\\Qrv\\"));
    EXPECT_FALSE(files->remove_folder("C:\\Varnisko\\Qrv\\f.txt"));
    EXPECT_EQ(files->last_error(), ENOTDIR);
    stdfs::remove(root / "c/Varnisko/Qrv/f.txt");
    EXPECT_TRUE(files->remove_folder("C:\\Varnisko\\Qrv\\"));
    EXPECT_FALSE(there("c/Varnisko/Qrv"));
}

TEST_F(FsTest, RemoveTreeNeverFollowsLinks) {
    put("d/outside/precious.txt", "keep");
    put("c/tree/a.txt");
    put("c/tree/ro.txt");
    read_only("c/tree/ro.txt");
    put("c/tree/.hidden");
    put("c/tree/sub/deeper/b.txt");
    stdfs::create_directory_symlink(root / "d/outside", root / "c/tree/sub/link");
    stdfs::create_symlink(root / "d/outside/precious.txt", root / "c/tree/file_link");
    EXPECT_TRUE(files->remove_tree("C:\\TREE\\"));
    EXPECT_FALSE(there("c/tree"));
    EXPECT_EQ(get("d/outside/precious.txt"), "keep");
    EXPECT_TRUE(files->remove_tree("C:\\tree\\"));  // nothing there: nothing left
    put("c/file.txt");
    EXPECT_FALSE(files->remove_tree("C:\\file.txt"));
    EXPECT_TRUE(there("c/file.txt"));
}

// Files and folders whose names go are closed for the last time by a thread of the file layer's
// own. Once it has caught up nothing of them stays open, in this process or in a forked child,
// and a full disk waits for it before a last try while anything is still on its way.
TEST_F(FsTest, RemovedFilesAreLetGoOfOnceTheCloserCatchesUp) {
    // Descriptors this process holds on files whose names are gone.
    const auto held_gone = [] {
        int n = 0;
        for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = stdfs::read_symlink(e.path(), ec).string();
            if (!ec && target.ends_with(" (deleted)")) ++n;
        }
        return n;
    };
    const auto remove_some = [&](const std::string& tag) {
        put("c/" + tag + "/a.txt", std::string(100000, 'a'));
        put("c/" + tag + "/tree/b.txt", "b");
        put("c/" + tag + "/old.txt", "old");
        put("c/" + tag + "/new.txt", "new");
        stdfs::create_directory(root / "c" / tag / "empty");
        const std::string w = "C:\\" + tag + "\\";
        EXPECT_TRUE(files->erase(w + "a.txt"));
        EXPECT_TRUE(files->remove_folder(w + "empty"));
        EXPECT_TRUE(files->remove_tree(w + "tree\\"));
        {
            // As a file is replaced by a rename over it.
            const qrv::io::ReleasedAfter replaced(host("c/" + tag + "/old.txt"));
            EXPECT_EQ(std::rename(host("c/" + tag + "/new.txt").c_str(), host("c/" + tag + "/old.txt").c_str()), 0);
        }
        EXPECT_FALSE(there("c/" + tag + "/a.txt"));
        EXPECT_FALSE(there("c/" + tag + "/tree"));
        EXPECT_EQ(get("c/" + tag + "/old.txt"), "new");
    };
    qrv::io::space_back_after_releases(ENOSPC);  // what tests before this one let go of
    const int before = held_gone();
    remove_some("first");
    // Only a full disk waits; anything else fails as it always did.
    EXPECT_FALSE(qrv::io::space_back_after_releases(EIO));
    qrv::io::space_back_after_releases(ENOSPC);
    EXPECT_EQ(held_gone(), before);
    EXPECT_FALSE(qrv::io::space_back_after_releases(ENOSPC));  // nothing left on its way

    // A child forked right after removals has no closing thread of its parent's: its own removals
    // must still be closed, and its wait must end.
    remove_some("second");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int inherited = held_gone();
        remove_some("child");
        qrv::io::space_back_after_releases(ENOSPC);
        ::_exit(held_gone() <= inherited && !::testing::Test::HasFailure() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    qrv::io::space_back_after_releases(ENOSPC);
    EXPECT_EQ(held_gone(), before);
}

// A closing thread held up (a host slow to free blocks: online discard, a loaded file server) holds
// no more files than its bound, however many a run lets go of: the rest are closed by whoever let
// go of them. A full disk met meanwhile closes what the thread has not taken and goes on, never
// waiting on the thread; once it runs again nothing stays open.
TEST_F(FsTest, FilesLetGoOfWhileTheCloserIsHeldUpStayWithinItsBound) {
    const auto held_gone = [] {
        int n = 0;
        for (const auto& e : stdfs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (stdfs::read_symlink(e.path(), ec).string().ends_with(" (deleted)") && !ec) ++n;
        }
        return n;
    };
    const auto let_go_of = [&](const std::string& tag, int count) {
        for (int i = 0; i < count; ++i) {
            const std::string name = tag + std::to_string(i) + ".txt";
            put("c/many/" + name, "x");
            EXPECT_TRUE(files->erase("C:\\many\\" + name));
        }
    };
    qrv::io::space_back_after_releases(ENOSPC);  // what tests before this one let go of
    const int before = held_gone();
    {
        const qrv::io::StalledReleases stalled;
        let_go_of("a", 60);
        EXPECT_EQ(qrv::io::releases_held(), qrv::io::kReleasesHeld);
        EXPECT_EQ(held_gone() - before, static_cast<int>(qrv::io::kReleasesHeld));
    }
    qrv::io::space_back_after_releases(ENOSPC);
    EXPECT_EQ(held_gone(), before);
    EXPECT_EQ(qrv::io::releases_held(), 0u);

    // The full disk's wait, in a child whose thread is held up for good (an alarm ends a wait that
    // would never end).
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::alarm(20);
        const qrv::io::StalledReleases stalled;
        let_go_of("b", 5);
        const bool held = qrv::io::releases_held() == 5;
        const bool waited = qrv::io::space_back_after_releases(ENOSPC);
        ::_exit(held && waited && qrv::io::releases_held() == 0 && held_gone() == before &&
                        !::testing::Test::HasFailure()
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// ---------------------------------------------------------------------------------------------
TEST_F(FsTest, HandlesReadWriteSeek) {
    int h = files->create("C:\\new.dat");
    ASSERT_GT(h, 0);
    EXPECT_EQ(files->write(h, "0123456789"), 10);
    EXPECT_EQ(files->size(h), 10);
    struct Step {
        long long offset;
        fs::SeekFrom from;
        long long pos;
        std::string read3;
    } steps[] = {
        {0, fs::SeekFrom::Start, 0, "012"},
        {2, fs::SeekFrom::Current, 5, "567"},
        {-4, fs::SeekFrom::End, 6, "678"},
        {-1, fs::SeekFrom::End, 9, "9"},
        {20, fs::SeekFrom::Start, 20, ""},
        {-30, fs::SeekFrom::Current, -1, ""},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(files->seek(h, s.offset, s.from), s.pos) << s.offset;
        if (s.pos >= 0) {
            EXPECT_EQ(files->read(h, 3), s.read3) << s.offset;
        }
    }
    EXPECT_TRUE(files->close(h));
    EXPECT_FALSE(files->close(h));
    EXPECT_EQ(files->last_error(), EBADF);
    EXPECT_EQ(files->read(h, 1), "");
    EXPECT_EQ(files->write(h, "x"), -1);
    EXPECT_EQ(files->seek(h, 0, fs::SeekFrom::Start), -1);

    // Opening by any case; read-write keeps the contents, create empties them.
    int rw = files->open("c:\\NEW.DAT", fs::OpenMode::ReadWrite);
    ASSERT_GT(rw, 0);
    EXPECT_NE(rw, h);
    EXPECT_EQ(files->write(rw, "AB"), 2);
    EXPECT_TRUE(files->close(rw));
    EXPECT_EQ(get("c/new.dat"), "AB23456789");
    int w = files->open("C:\\new.dat", fs::OpenMode::Write);
    ASSERT_GT(w, 0);
    EXPECT_EQ(files->read(w, 1), "");
    EXPECT_TRUE(files->close(w));
    int again = files->create("C:\\NEW.DAT");
    ASSERT_GT(again, 0);
    EXPECT_TRUE(files->close(again));
    EXPECT_EQ(get("c/new.dat"), "");
    EXPECT_FALSE(there("c/NEW.DAT"));
}

TEST_F(FsTest, FailedOpensGiveNonPositiveHandles) {
    put("c/ro.txt", "r");
    read_only("c/ro.txt");
    ::mkfifo(host("c/pipe").c_str(), 0666);  // would block an open
    stdfs::create_directory(root / "c/dir");
    struct Case {
        std::string path;
        fs::OpenMode mode;
        bool create;
        bool ok;
        int error;
    } cases[] = {
        {"C:\\missing.txt", fs::OpenMode::Read, false, false, ENOENT},
        {"C:\\ro.txt", fs::OpenMode::Read, false, true, 0},
        {"C:\\ro.txt", fs::OpenMode::Write, false, false, EACCES},
        {"C:\\ro.txt", fs::OpenMode::ReadWrite, false, false, EACCES},
        {"C:\\ro.txt", fs::OpenMode::ReadWrite, true, false, EACCES},
        {"C:\\dir", fs::OpenMode::Read, false, false, EISDIR},
        {"C:\\dir", fs::OpenMode::ReadWrite, true, false, EISDIR},
        {"C:\\nofolder\\x.txt", fs::OpenMode::ReadWrite, true, false, ENOENT},
        {"C:\\pipe", fs::OpenMode::Read, false, false, EACCES},
        {"C:\\pipe", fs::OpenMode::ReadWrite, true, false, EACCES},
        {"Q:\\x.txt", fs::OpenMode::Read, false, false, ENOENT},
    };
    for (const auto& c : cases) {
        int h = c.create ? files->create(c.path) : files->open(c.path, c.mode);
        EXPECT_EQ(h > 0, c.ok) << c.path;
        if (!c.ok) {
            EXPECT_LE(h, 0) << c.path;
        }
        EXPECT_EQ(files->last_error(), c.error) << c.path;
        if (h > 0) files->close(h);
    }
    EXPECT_EQ(get("c/ro.txt"), "r");
}

TEST_F(FsTest, WholeFiles) {
    std::string bytes("a\0b\x1a", 4);
    EXPECT_TRUE(files->write_whole(".\\w.bin", bytes));
    EXPECT_EQ(get("kit/w.bin"), bytes);
    EXPECT_EQ(files->read_whole(".\\W.BIN"), bytes);
    EXPECT_EQ(files->file_size("w.bin"), 4);
    EXPECT_TRUE(files->write_whole(".\\empty", ""));
    EXPECT_EQ(files->read_whole(".\\empty"), std::string());
    EXPECT_EQ(files->read_whole(".\\missing"), std::nullopt);
    int h = files->open(".\\w.bin", fs::OpenMode::Read);
    EXPECT_EQ(files->read(h, 1L << 40), bytes);  // a huge count reads what there is
    EXPECT_EQ(files->read(h, 1L << 40), "");
    files->close(h);
    EXPECT_EQ(files->file_size(".\\missing"), -1);
    EXPECT_EQ(files->file_size(".\\"), -1);
}

// A host answers a read with fewer bytes than the file holds (a file server with a stale size,
// another program cutting the file): every reader reads on after a half answer and fails with EIO
// at an end before the size the file had when it was opened, never taking it for the file's end.
TEST_F(FsTest, AReadCutShortIsReadOnOrRefusedNeverTheEnd) {
    const std::string bytes(100000, 'x');
    put("c/f.bin", bytes);
    const std::string host = (root / "c/f.bin").string();
    struct Reader {
        const char* name;
        std::function<std::optional<std::string>()> read;  // nullopt: failed
        std::function<int()> error;
    };
    const Reader readers[] = {
        {"whole-file read", [&] { return files->read_whole("C:\\f.bin"); }, [&] { return files->last_error(); }},
        {"copy",
         [&]() -> std::optional<std::string> {
             if (!files->copy_file("C:\\f.bin", "C:\\g.bin")) return std::nullopt;
             return get("c/g.bin");
         },
         [&] { return files->last_error(); }},
        {"descriptor read",
         [&]() -> std::optional<std::string> {
             const auto f = qrv::io::FileHandle::open_existing(host, O_RDONLY);
             std::string out(bytes.size(), '\0');
             if (!f.pread_all(out.data(), out.size(), 0)) return std::nullopt;
             return out;
         },
         [] { return errno; }},
        {"descriptor read of what there is",
         [&]() -> std::optional<std::string> {
             const auto f = qrv::io::FileHandle::open_existing(host, O_RDONLY);
             std::string out(bytes.size() + 10, '\0');
             const long got = f.pread_some(out.data(), out.size(), 0);
             if (got < 0) return std::nullopt;
             out.resize(static_cast<std::size_t>(got));
             return out;
         },
         [] { return errno; }},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        fs::short_read_once(1, true);
        EXPECT_EQ(r.read(), bytes) << "half the bytes asked is read on";
        fs::short_read_once(1);
        errno = 0;
        EXPECT_EQ(r.read(), std::nullopt) << "no byte before the file's size is no end";
        EXPECT_EQ(r.error(), EIO);
        ASSERT_TRUE(fs::refused_for_good());
        EXPECT_EQ(fs::refused_for_good()->host, host);
        EXPECT_FALSE(there("c/g.bin")) << "a copy short of its source is none";
        EXPECT_EQ(r.read(), bytes) << "the next read is let through";
        stdfs::remove(root / "c/g.bin");
        fs::reset_faults();
    }
    // A descriptor's read past the end is the end, with no error.
    const auto f = qrv::io::FileHandle::open_existing(host, O_RDONLY);
    char c;
    errno = EIO;
    EXPECT_FALSE(f.pread_all(&c, 1, bytes.size()));
    EXPECT_EQ(errno, 0);
}

// A host answers a write with 0 bytes taken (a file server at its quota, a device gone). Every
// writer of the layer asks again a few times and then fails with EIO, never 0 and never for ever;
// a 0 that the host gives once is written past.
TEST_F(FsTest, AWriteAnsweredWithNothingIsAskedAgainThenFailsWithEio) {
    const std::string bytes(100000, 'w');
    put("c/src.bin", bytes);
    const std::string target = host("c/out.bin");
    struct Writer {
        const char* name;
        std::function<bool()> write;  // false: failed
        std::function<int()> error;
        bool leaves_none = false;  // a failed write leaves no file behind
    };
    const Writer writers[] = {
        {"numbered handle",
         [&] {
             const int h = files->create("C:\\out.bin");
             const long n = files->write(h, bytes);
             const int err = files->last_error();
             files->close(h);
             errno = err;
             return n == static_cast<long>(bytes.size()) && err == 0;
         },
         [] { return errno; }},
        {"whole file", [&] { return files->write_whole("C:\\out.bin", bytes); }, [&] { return files->last_error(); }},
        {"copy", [&] { return files->copy_file("C:\\src.bin", "C:\\out.bin"); }, [&] { return files->last_error(); },
         true},
        {"descriptor",
         [&] {
             const auto f = qrv::io::FileHandle::open_existing(target, O_RDWR);
             return f.pwrite_all(bytes.data(), bytes.size(), 0);
         },
         [] { return errno; }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        put("c/out.bin", "old");
        fs::zero_write(fs::Op::Any, 1, false);
        EXPECT_TRUE(w.write()) << "a write answered with nothing once is made again";
        EXPECT_EQ(get("c/out.bin"), bytes);
        put("c/out.bin", "old");
        fs::zero_write(fs::Op::Any, 1);
        errno = 0;
        EXPECT_FALSE(w.write()) << "nor is a write answered with nothing for good taken for one that went";
        EXPECT_EQ(w.error(), EIO);
        ASSERT_TRUE(fs::refused_for_good());
        EXPECT_EQ(fs::refused_for_good()->host, target);
        if (w.leaves_none) {
            EXPECT_FALSE(there("c/out.bin")) << "a copy the host took nothing of leaves none";
        }
        fs::reset_faults();
    }
}

// A name written in another case is found by listing its folder. A folder the host will not let
// be listed (here: no descriptor left to list it with) tells nothing of that name: the look and
// the listing through it fail with the host's number, never taken for a name that is not there.
TEST_F(FsTest, AFolderThatCannotBeListedForAnotherSpellingIsNoAbsence) {
    put("c/firma/KS_DOK.DBF");
    put("c/Firma2/A.DBF");
    const pid_t pid = ::fork();
    if (pid == 0) {
        rlimit none{3, 3};  // every descriptor past the three standard ones refused (EMFILE)
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(10);
        const bool seen = files->file_exists("C:\\firma\\ks_dok.dbf");
        if (seen || files->look_error() != EMFILE) ::_exit(11);
        if (!files->list("C:\\FIRMA2\\*.dbf").empty() || files->last_error() != EMFILE) ::_exit(12);
        if (files->open("C:\\firma\\ks_dok.dbf", fs::OpenMode::Read) > 0 || files->last_error() != EMFILE) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set; 11: the look; 12: the listing; 13: the open";
    // With the host answering, the other spelling is found.
    EXPECT_TRUE(files->file_exists("C:\\firma\\ks_dok.dbf"));
    EXPECT_EQ(files->list("C:\\FIRMA2\\*.dbf").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
TEST_F(FsTest, DriveRootsAreMadeWhenMissing) {
    fs::FileSystem f({{'C', host("new/deep/c")}, {'D', host("d")}}, host("kit"));
    EXPECT_FALSE(f.make_folder("C:\\x"));
    EXPECT_TRUE(f.make_drive_roots());
    EXPECT_TRUE(f.make_folder("C:\\x"));
    EXPECT_TRUE(stdfs::is_directory(root / "new/deep/c/x"));
    EXPECT_TRUE(f.make_drive_roots());
}

TEST_F(FsTest, NthOperationOfAKindFails) {
    put("c/src.txt", "s");
    fs::fail_nth(fs::Op::Copy, 2, EBUSY);
    struct Step {
        std::string to;
        bool ok;
    } steps[] = {{"C:\\1.txt", true}, {"C:\\2.txt", false}, {"C:\\3.txt", true}};
    for (const auto& s : steps) {
        EXPECT_EQ(files->copy_file("C:\\src.txt", s.to), s.ok) << s.to;
        EXPECT_EQ(files->file_exists(s.to), s.ok) << s.to;
    }
    EXPECT_EQ(files->last_error(), 0);
    EXPECT_EQ(fs::operations_seen(fs::Op::Copy), 3);

    // Any counts every operation; Mutation only the changing ones.
    fs::reset_faults();
    fs::fail_nth(fs::Op::Any, 2);
    int h = files->open("C:\\src.txt", fs::OpenMode::Read);  // 1st
    ASSERT_GT(h, 0);
    EXPECT_EQ(files->read(h, 1), "");  // 2nd fails
    EXPECT_EQ(files->last_error(), EIO);
    EXPECT_TRUE(files->close(h));
    fs::fail_nth(fs::Op::Mutation, 2, EROFS);
    EXPECT_FALSE(files->list("C:\\*.*").empty());  // not a mutation
    EXPECT_TRUE(files->make_folder("C:\\m"));      // 1st mutation
    EXPECT_FALSE(files->erase("C:\\1.txt"));       // 2nd
    EXPECT_EQ(files->last_error(), EROFS);
    EXPECT_TRUE(there("c/1.txt"));
    EXPECT_TRUE(files->erase("C:\\1.txt"));

    // A run of failures: the 2nd to the 4th erase.
    for (const char* n : {"e1", "e2", "e3", "e4", "e5"}) put(std::string("c/") + n);
    fs::fail_nth(fs::Op::Erase, 2, EBUSY, 3);
    std::string outcome;
    for (const char* n : {"e1", "e2", "e3", "e4", "e5"}) outcome += files->erase(std::string("C:\\") + n) ? '+' : '-';
    EXPECT_EQ(outcome, "+---+");

    // An injected failure of close still releases the handle.
    fs::fail_nth(fs::Op::Close, 1);
    h = files->open("C:\\src.txt", fs::OpenMode::Read);
    EXPECT_FALSE(files->close(h));
    EXPECT_FALSE(files->close(h));
    EXPECT_EQ(files->last_error(), EBADF);
}

TEST_F(FsTest, MutationHookSeesEveryChangeAndNotedOnes) {
    put("c/src.txt", "s");
    std::vector<std::string> seen;
    fs::set_mutation_hook([&](const char* op, const std::string& path) {
        std::string prefix = root.string() + "/";
        seen.push_back(std::string(op) + " " + (path.starts_with(prefix) ? path.substr(prefix.size()) : path));
    });
    files->make_folder("C:\\f");
    int h = files->create("C:\\f\\n.txt");
    files->write(h, "x");
    files->read(h, 1);
    files->seek(h, 0, fs::SeekFrom::Start);
    files->close(h);
    files->copy_file("C:\\src.txt", "C:\\f\\c.txt");
    files->rename("C:\\f\\c.txt", "C:\\f\\d.txt");
    files->change_attributes("C:\\f\\d.txt", "-R");
    files->erase("C:\\f\\d.txt");
    files->list("C:\\f\\*.*", "D");
    files->open("C:\\src.txt", fs::OpenMode::Read);
    EXPECT_TRUE(fs::note_mutation("flush", host("c/f/n.txt")));
    files->remove_tree("C:\\f");
    std::vector<std::string> want = {
        "mkdir c/f",  "create c/f/n.txt", "write c/f/n.txt", "copy c/f/c.txt", "rename c/f/c.txt",
        "attr c/f/d.txt", "erase c/f/d.txt", "flush c/f/n.txt", "erase c/f/n.txt", "rmdir c/f",
    };
    EXPECT_EQ(seen, want);
    EXPECT_EQ(fs::operations_seen(fs::Op::Mutation), static_cast<long>(want.size()));

    fs::fail_nth(fs::Op::Noted, 1, ENOSPC);
    errno = 0;
    EXPECT_FALSE(fs::note_mutation("flush", "/x"));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fs::note_mutation("flush", "/x"));
}

TEST(FaultScope, DisarmsOnLeaving) {
    {
        fs::FaultScope scope;
        fs::fail_nth(fs::Op::Noted, 1);
        fs::set_mutation_hook([](const char*, const std::string&) { FAIL() << "hook outlived its scope"; });
    }
    EXPECT_TRUE(fs::note_mutation("x", "/x"));
    EXPECT_EQ(fs::operations_seen(fs::Op::Noted), 1);
}

}  // namespace
