// Any bytes as a CDX file: listing the tags, walking each both ways, seeking, and adding and
// removing a key either work or raise a RuntimeError; never a crash or a hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/work_dir.h"
#include "platform/runtime/error.h"
#include "platform/table/cdx.h"
#include "platform/text/collation.h"

namespace {


void use(const std::filesystem::path& path, bool change) {
    auto cdx = qrv::table::CdxFile::open(path, change, qrv::text::polish_collation());
    for (const qrv::table::TagInfo& t : cdx->tags()) {
        auto c = cdx->cursor(t.name);
        int steps = 0;
        for (bool ok = c.first(); ok && steps < 100000; ok = c.next()) ++steps;
        for (bool ok = c.last(); ok && steps < 200000; ok = c.prev()) ++steps;
        const std::string key(static_cast<std::size_t>(t.key_length), 'M');
        c.seek(key.substr(0, 1), true);
        c.seek_entry(key, 7);
        if (change) {
            cdx->insert(t.name, key, 7);
            cdx->remove(t.name, key, 7);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz_work_dir("cdx") / "t.cdx";
    for (bool change : {false, true}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        try {
            use(path, change);
        } catch (const qrv::rt::RuntimeError&) {
        }
    }
    return 0;
}
