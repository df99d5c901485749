// Shortcut files: every link we write must read right in lnkinfo (liblnk), a reader we did not
// write, and come back whole through our own reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/shell/shell_link.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "tests/platform/shell/lnkinfo.h"

namespace qrv::shell {
namespace {

using namespace qrv::literals;

class TempDrive {
public:
    TempDrive() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qrv-lnk-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        files = std::make_unique<fs::FileSystem>(fs::DriveMap{{'C', root_.string()}}, root_.string());
    }
    ~TempDrive() { std::filesystem::remove_all(root_); }
    std::filesystem::path root_;
    std::unique_ptr<fs::FileSystem> files;
};

struct LinkCase {
    const char* name;
    ShellLink link;
};

class ShellLinkRoundTrip : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ShellLinkRoundTrip, LnkinfoAndOurReaderShowWhatWasWritten) {
    const ShellLink& link = GetParam().link;
    TempDrive drive;
    ASSERT_TRUE(drive.files->make_folder("C:\\Pulpit"));
    const std::string path = std::string("C:\\Pulpit\\") + GetParam().name + ".lnk";
    ASSERT_TRUE(write_link(*drive.files, path, link));

    auto host = drive.files->host_path(path);
    ASSERT_TRUE(host);
    auto shown = testing_lnk::lnkinfo(*host);
    auto utf8 = [](const std::string& s) { return text::cp852_to_utf8(s); };
    EXPECT_EQ(shown["Local path"], utf8(link.target)) << shown[""];
    EXPECT_EQ(shown["Working directory"], utf8(link.working_dir)) << shown[""];
    EXPECT_EQ(shown["Command line arguments"], utf8(link.arguments)) << shown[""];
    EXPECT_EQ(shown["Description"], utf8(link.description)) << shown[""];
    EXPECT_EQ(shown["Icon location"], utf8(link.icon_location)) << shown[""];

    auto back = read_link(*drive.files, path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->target, link.target);
    EXPECT_EQ(back->working_dir, link.working_dir);
    EXPECT_EQ(back->arguments, link.arguments);
    EXPECT_EQ(back->description, link.description);
    EXPECT_EQ(back->icon_location, link.icon_location);
    EXPECT_EQ(back->icon_index, link.icon_index);
    EXPECT_EQ(back->show, link.show);
}

ShellLink program_link() {
    ShellLink l;
    l.target = "C:\\Varnisko\\Qrv\\2026\\qrv.exe";
    l.working_dir = "C:\\Varnisko\\Qrv\\2026\\";
    l.arguments = "/NSTANOWISKO1";
    l.description = " Program QRV na rok 2026";
    return l;
}

ShellLink polish_link() {
    ShellLink l;
    l.target = std::string("C:\\Księgowość Żółć\\qrv.exe"_pl);
    l.working_dir = std::string("C:\\Księgowość Żółć\\"_pl);
    l.arguments = std::string("/NŁÓDŹ-ŚĆ"_pl);
    l.description = std::string(" Program QRV dla biura Łęczyca"_pl);
    return l;
}

ShellLink bare_link() {
    ShellLink l;
    l.target = "C:\\a.exe";
    return l;
}

ShellLink icon_link() {
    ShellLink l = program_link();
    l.icon_location = "C:\\Varnisko\\Qrv\\2026\\qrv.ico";
    l.icon_index = 2;
    l.show = ShowCommand::Maximized;
    return l;
}

INSTANTIATE_TEST_SUITE_P(Links, ShellLinkRoundTrip,
                         ::testing::Values(LinkCase{"program", program_link()}, LinkCase{"polish", polish_link()},
                                           LinkCase{"bare", bare_link()}, LinkCase{"icon", icon_link()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShellLinkDecode, EveryCutShortFileIsRefusedAndForeignFilesAreNotLinks) {
    const std::string whole = encode_link(polish_link());
    ASSERT_TRUE(decode_link(whole));
    // Only the closing terminal block may go missing; any shorter cut loses data the flags promise.
    for (std::size_t n = 0; n + 4 < whole.size(); ++n) EXPECT_FALSE(decode_link(whole.substr(0, n))) << n;

    std::string wrong_class = whole;
    wrong_class[4] ^= 0x55;
    EXPECT_FALSE(decode_link(wrong_class));

    // An oversized LinkInfo size must not send the reader past the end.
    std::string bad_info = whole;
    bad_info[0x4C + 1] = '\x7F';
    EXPECT_FALSE(decode_link(bad_info));

    TempDrive drive;
    EXPECT_FALSE(read_link(*drive.files, "C:\\missing.lnk"));
    ASSERT_TRUE(drive.files->write_whole("C:\\notes.lnk", "[InternetShortcut]\r\nURL=x\r\n"));
    EXPECT_FALSE(read_link(*drive.files, "C:\\notes.lnk"));
}

TEST(ShellLinkEncode, TextLongerThanTheFormatHoldsIsNotWritten) {
    ShellLink l = bare_link();
    l.arguments.assign(0x10000, 'x');
    EXPECT_EQ(encode_link(l), "");
    TempDrive drive;
    EXPECT_FALSE(write_link(*drive.files, "C:\\long.lnk", l));
    EXPECT_FALSE(drive.files->exists("C:\\long.lnk"));
}

}  // namespace
}  // namespace qrv::shell
