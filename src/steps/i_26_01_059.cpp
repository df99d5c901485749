/*
 * Copies KSeF numbers from ks_dok documents to their mtua records. A document with tm "Z", mtyp
 * "V" and a KSeF number is looked up by its lpp in mtua, which is retagged and opened on its lpp
 * order. A found record whose nr_ksef is still blank gets that number and ksef_serw "P".
 */
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_059(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "059", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            st.retag("mtua");
            table::WorkArea& mtua = st.open("mtua.dbf", "mtua", "lpp");
            walk(st.open("ks_dok.dbf", "dok"), [&](table::WorkArea& d) {
                if (text_of(d, "tm") != "Z" || text_of(d, "mtyp") != "V" || text_of(d, "nr_ksef").empty()) return;
                // A number already present in mtua is never overwritten, so repeated runs change
                // nothing.
                if (!(mtua.seek(d.value("lpp"), false) && mtua.found()) || !text_of(mtua, "nr_ksef").empty()) return;
                mtua.put("nr_ksef", d.value("nr_ksef"));
                mtua.put("ksef_serw", rt::Value("P"));
            });
            st.close("dok");
            st.close("mtua");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
