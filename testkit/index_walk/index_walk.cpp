/*
 * Gives two record orders for the same CDX tags, one from the table engine and one from a Perl
 * script that uses XBase::Index, so a test can compare them. engine_order opens the table
 * read-only with deleted off, attaches the index, focuses the tag and collects record numbers from
 * top to end of file. reader_order writes a script and a list of walks into `work`, runs a single
 * perl process over the whole list, and turns its output back into one list per walk.
 */
#include "testkit/index_walk/index_walk.h"

#include <cstdio>
#include <fstream>

#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"

namespace qrv::testkit {

namespace stdfs = std::filesystem;

std::vector<std::uint32_t> engine_order(const stdfs::path& dbf, const stdfs::path& cdx, const std::string& tag) {
    rt::Settings settings;
    // Deleted off makes the walk include records marked deleted.
    settings.deleted = false;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(dbf, "walk", table::OpenMode{.shared = true, .readonly = true});
    a.ord_list_add(cdx);
    a.ord_set_focus(tag);
    std::vector<std::uint32_t> out;
    for (a.go_top(); !a.eof(); a.skip()) out.push_back(a.recno());
    return out;
}

std::vector<std::vector<std::uint32_t>> reader_order(const stdfs::path& work, const std::vector<TagWalk>& walks) {
    const stdfs::path script = work / "walk.pl", list = work / "walk.txt";
    // For each input line the script prints "==" and then the last element of each fetched row,
    // which is the record number. It dies on the first tag it cannot open, so the walks after it
    // get no list.
    std::ofstream(script) << "use strict; use XBase::Index;\n"
                             "while (my $line = <STDIN>) { chomp $line; my ($file, $tag, $type) = split /\\t/, $line;\n"
                             "  my $index = new XBase::Index $file, tag => $tag, type => $type or die XBase::Index->errstr;\n"
                             "  $index->prepare_select or die $index->errstr; print \"==\\n\";\n"
                             "  while (my @data = $index->fetch()) { print \"$data[-1]\\n\"; } }\n";
    {
        std::ofstream out(list);
        // One tab-separated line per walk, in the field order the script splits: file, tag, type.
        for (const TagWalk& w : walks) out << w.cdx.string() << "\t" << w.tag << "\t" << w.type << "\n";
    }
    std::vector<std::vector<std::uint32_t>> out;
    FILE* p = ::popen(("/usr/bin/perl " + script.string() + " < " + list.string()).c_str(), "r");
    if (!p) return out;
    char buf[256];
    // A line starting with "==" opens a new list, other lines are added to the latest one, and
    // lines before the first "==" are ignored. For example, "==", "3", "1", "==", "2" gives
    // {{3,1},{2}}; stoul stops at the newline.
    while (std::fgets(buf, sizeof buf, p)) {
        const std::string line(buf);
        if (line.rfind("==", 0) == 0) {
            out.emplace_back();
        } else if (!out.empty()) {
            out.back().push_back(static_cast<std::uint32_t>(std::stoul(line)));
        }
    }
    ::pclose(p);
    return out;
}

}  // namespace qrv::testkit
