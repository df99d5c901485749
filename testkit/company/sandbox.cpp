/*
 * Builds the test sandbox: a temporary folder that holds drive C and the kit folder, with a
 * session wired to the sandbox's own recording services. It also holds the helpers that read
 * folders, tables and CDX tags back from the host disk so tests can check them. The file system is
 * built in the member initialiser, so the folders are created there, before it sees them. The
 * session is filled in afterwards, in the constructor's body. snapshot and cdx_tags open their
 * files through a workspace of their own, not through the sandbox's session.
 */
#include "testkit/company/sandbox.h"

#include <fstream>
#include <iterator>

#include "platform/table/cdx.h"
#include "platform/table/workspace.h"
#include "platform/text/collation.h"

namespace qrv::testkit::company {
namespace stdfs = std::filesystem;

namespace {
// Creates both "c" and "kit" under the temporary folder and maps only the letter C to the first.
// It runs inside the initialiser of `files`, which is valid because `dir` is declared before it
// and so is already built.
fs::DriveMap drive_c(const tables::TempDir& dir) {
    stdfs::create_directories(dir / "c");
    stdfs::create_directories(dir / "kit");
    return {{'C', (dir / "c").string()}};
}
}  // namespace

// Every call's time-out is recorded, even when nothing is queued. An empty queue returns a
// default-constructed event at once instead of waiting.
rt::Event QueuedPump::next(int timeout_hundredths) {
    timeouts.push_back(timeout_hundredths);
    if (queue.empty()) return {};
    rt::Event e = queue.front();
    queue.pop_front();
    return e;
}

// The session is declared last, so every service it points at already exists when the body runs.
// Pointing the registry's pauser at the run's pauser makes its retries show up among the run's
// recorded pauses.
Sandbox::Sandbox()
    : files(drive_c(dir), (dir / "kit").string()),
      registry(std::make_unique<reg::Registry>(dir / "registry" / "registry.reg", "SANDBOX")) {
    session.files = &files;
    session.pauser = &pauser;
    session.clock = &clock;
    session.tone = &tone;
    session.message_box = &message_box;
    session.events = &events;
    session.registry = registry.get();
    registry->pauser = &pauser;
    session.settings.deleted = true;  // as every run sets it at start-up
}

stdfs::path Sandbox::host(std::string_view rel) const { return dir / "c" / std::string(rel); }

std::string Sandbox::win(std::string_view rel) {
    std::string out = "C:\\";
    for (char c : rel) out += c == '/' ? '\\' : c;
    return out;
}

void Sandbox::put(std::string_view rel, std::string_view bytes) const {
    const auto p = host(rel);
    stdfs::create_directories(p.parent_path());
    // Truncating replaces any earlier contents instead of appending to them.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> Sandbox::get(std::string_view rel) const {
    std::ifstream in(host(rel), std::ios::binary);
    // A file that is missing or cannot be opened gives nullopt, while an empty file gives an empty
    // string.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Sandbox::has(std::string_view rel) const { return stdfs::exists(host(rel)); }

void Sandbox::make_read_only(std::string_view rel) const {
    // Only the write bits of owner, group and others are removed; the read bits are left as they
    // were.
    stdfs::permissions(host(rel), stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                       stdfs::perm_options::remove);
}

std::set<std::string> file_names(const stdfs::path& dir) {
    std::set<std::string> out;
    if (!stdfs::exists(dir)) return out;
    // Only the folder's own level is read, and subfolders and other non-regular entries are
    // skipped.
    for (const auto& e : stdfs::directory_iterator(dir))
        if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
}

std::map<std::string, std::string> folder_contents(const stdfs::path& root) {
    std::map<std::string, std::string> out;
    if (!stdfs::exists(root)) return out;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        const std::string rel = stdfs::relative(e.path(), root).string();
        if (e.is_directory()) {
            // Indexing the map inserts an empty entry, so even an empty folder shows up, keyed
            // with a trailing slash.
            out[rel + "/"];
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        out[rel].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

rt::Value padded(std::string_view text, std::size_t width) {
    std::string s(text);
    s.resize(width, ' ');
    return rt::Value(s);
}

Snapshot snapshot(const stdfs::path& dbf) {
    rt::Settings settings;
    // With deleted off, the walk visits records marked deleted as well, and each record keeps its
    // own mark.
    settings.deleted = false;
    table::Workspace ws(settings);
    table::WorkArea& a = ws.use(dbf, "SNAPSHOT", table::OpenMode{.shared = true, .readonly = true});
    Snapshot out;
    out.structure = a.structure();
    for (a.go_top(); !a.eof(); a.skip()) {
        Snapshot::Record r;
        for (int i = 1; i <= a.field_count(); ++i) r.values.push_back(a.field_get(i));
        r.deleted = a.deleted();
        out.records.push_back(std::move(r));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> cdx_tags(const stdfs::path& cdx) {
    // Tags come out in the order the file lists them.
    auto file = table::CdxFile::open(cdx, false, text::polish_collation());
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& t : file->tags()) out.emplace_back(t.name, t.expression);
    return out;
}

}  // namespace qrv::testkit::company
