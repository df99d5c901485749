#include "platform/table/cdx.h"

#include "platform/runtime/error.h"

namespace qrv::table {

struct CdxFile::Impl {
    std::filesystem::path path;
};
struct CdxFile::Cursor::State {
    std::string key;
};

CdxFile::CdxFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CdxFile::~CdxFile() = default;
std::unique_ptr<CdxFile> CdxFile::open(const std::filesystem::path&, bool, const text::CollationTable&,
                                       const Structure*) {
    throw rt::RuntimeError("not ready", rt::kGenUnsupported);
}
std::unique_ptr<CdxFile> CdxFile::create(const std::filesystem::path&, const text::CollationTable&) {
    throw rt::RuntimeError("not ready", rt::kGenUnsupported);
}
const std::filesystem::path& CdxFile::path() const { return impl_->path; }
std::vector<TagInfo> CdxFile::tags() const { return {}; }
TagInfo CdxFile::tag_info(std::string_view) const { return {}; }
bool CdxFile::has_tag(std::string_view) const { return false; }
void CdxFile::build_tag(const TagInfo&, std::vector<std::pair<std::string, std::uint32_t>>) {}
void CdxFile::delete_tag(std::string_view) {}
void CdxFile::insert(std::string_view, std::string_view, std::uint32_t) {}
void CdxFile::remove(std::string_view, std::string_view, std::uint32_t) {}
CdxFile::Cursor CdxFile::cursor(std::string_view) const { return Cursor(this, std::make_shared<Cursor::State>()); }
void CdxFile::flush() {}

CdxFile::Cursor::Cursor(const CdxFile* file, std::shared_ptr<State> st) : file_(file), st_(std::move(st)) {}
bool CdxFile::Cursor::first() { return false; }
bool CdxFile::Cursor::last() { return false; }
bool CdxFile::Cursor::seek(std::string_view, bool) { return false; }
bool CdxFile::Cursor::seek_entry(std::string_view, std::uint32_t) { return false; }
bool CdxFile::Cursor::next() { return false; }
bool CdxFile::Cursor::prev() { return false; }
bool CdxFile::Cursor::eof() const { return true; }
bool CdxFile::Cursor::bof() const { return false; }
const std::string& CdxFile::Cursor::key() const { return st_->key; }
std::uint32_t CdxFile::Cursor::recno() const { return 0; }

}  // namespace qrv::table
