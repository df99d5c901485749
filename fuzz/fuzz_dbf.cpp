// Any bytes as a DBF file: opening, walking and reading every field either works or raises a
// RuntimeError; never a crash, a hang or a write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"

namespace {

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        std::string t = (std::filesystem::temp_directory_path() / "fuzz-dbf-XXXXXX").string();
        if (!::mkdtemp(t.data())) std::abort();
        return std::filesystem::path(t);
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = work_dir() / "t.dbf";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                  static_cast<std::streamsize>(size));
    qrv::rt::Settings settings;
    qrv::table::Workspace ws(settings);
    try {
        auto& a = ws.use(path, "f", qrv::table::OpenMode{true, true});
        int steps = 0;
        for (a.go_top(); !a.eof() && steps < 10000; a.skip(), ++steps)
            for (int i = 1; i <= a.field_count(); ++i) a.field_get(i);
        a.go_bottom();
        a.skip(-1);
    } catch (const qrv::rt::RuntimeError&) {
    }
    return 0;
}
