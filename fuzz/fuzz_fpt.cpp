// Any bytes as the FPT (or, by one bit of the input, dBase DBT) memo file of a small table whose
// memo pointers come from the input too: every memo read either works or raises a RuntimeError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/work_dir.h"
#include "platform/runtime/error.h"
#include "platform/runtime/settings.h"
#include "platform/table/workspace.h"


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto dbf = fuzz_work_dir("fpt") / "m.dbf";
    const bool dbt = size > 6 && (data[6] & 1) != 0;
    const auto fpt = fuzz_work_dir("fpt") / (dbt ? "m.dbt" : "m.fpt");
    qrv::table::Workspace::create_table(dbf, {{"OPIS", 'M', 10, 0}});
    if (dbt) std::filesystem::remove(fuzz_work_dir("fpt") / "m.fpt");
    {
        // Three records whose pointers are the input's first three 16-bit numbers.
        std::string recs;
        for (int r = 0; r < 3; ++r) {
            unsigned v = 0;
            if (size >= static_cast<std::size_t>(2 * r + 2)) v = data[2 * r] | data[2 * r + 1] << 8;
            char buf[16];
            std::snprintf(buf, sizeof buf, " %10u", v);
            recs += buf;
        }
        std::fstream f(dbf, std::ios::binary | std::ios::in | std::ios::out);
        const char count[4] = {3, 0, 0, 0};
        f.seekp(4).write(count, 4);
        f.seekp(32 + 32 + 1).write(recs.data(), static_cast<std::streamsize>(recs.size()));
    }
    const std::size_t skip = size < 7 ? size : 7;
    std::ofstream(fpt, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + skip), static_cast<std::streamsize>(size - skip));
    qrv::rt::Settings settings;
    qrv::table::Workspace ws(settings);
    try {
        auto& a = ws.use(dbf, "m", qrv::table::OpenMode{true, true});
        for (std::uint32_t r = 1; r <= 3; ++r) {
            a.go_to(r);
            try {
                a.field_get(1);
            } catch (const qrv::rt::RuntimeError&) {
            }
        }
    } catch (const qrv::rt::RuntimeError&) {
    }
    return 0;
}
