#include <cerrno>
#include <cstdint>
#include <string>

#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "platform/runtime/error.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The partner links of every row, in record order, folded into a short text.
std::string links_of(table::WorkArea& m) {
    std::uint64_t h = 14695981039346656037ULL;
    const std::uint32_t rec = m.recno();
    for (std::uint32_t r = 1; r <= m.reccount(); ++r) {
        m.go_to(r);
        for (unsigned char c : m.value("lpp_zal").str() + '|') h = (h ^ c) * 1099511628211ULL;
    }
    m.go_to(rec);
    return std::to_string(m.reccount()) + ":" + std::to_string(h);
}

// A row of kind "4" gives its own key to the row it names. Each link written counts for the rows
// after it in the walk, so the walk gives its result only once, from the links as they were: it
// works on a copy that takes the table's place whole, and the note names the links it left, so that
// a run stopped after the copy took its place and before the stamp does not walk again; one the host
// will not let be read fails the step rather than have it walk again.
Outcome work(Step& st) {
    st.retag("mtua");
    const std::string note = st.note("mtua.070");
    if (const auto kept = lib::read_file_there(st.s, note)) {
        lib::AliasCloser closer(st.s, {"mtua"});
        if (*kept == links_of(st.open("mtua.dbf", "mtua"))) return Outcome::stamp;
    }
    st.change_whole("mtua.dbf", "amtua.dbf", "amtua", "lpp", [&](table::WorkArea& m) {
        walk(m, [](table::WorkArea& row) {
            if (text_of(row, "rodzaj") != "4" || text_of(row, "lpp_zal").empty()) return;
            const rt::Value own = row.value("lpp");
            const std::uint32_t rec = row.recno();
            if (row.seek(row.value("lpp_zal"), false) && row.found()) row.put("lpp_zal", own);
            row.go_to(rec);
        });
        m.commit();
        if (!lib::WRITE_FILE(st.s, note, links_of(m)))
            throw rt::RuntimeError("Write error", rt::kGenWrite, note, "070", errno);
    });
    return Outcome::stamp;
}

}  // namespace

bool I_26_01_070(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "070", .ksef = KsefFolders::last, .make_bak = true};
    run_step(def, work, s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
