// Any bytes as a DBF file: opening, walking and reading every field either works or raises a
// RuntimeError; never a crash, a hang or a write.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/work_dir.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = fuzz_work_dir("dbf") / "t.dbf";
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
