/*
 * Copies KSeF numbers from the sam_rej register onto the linked v_z, vd and st_en records. It also
 * gives foreign sales invoices without a breakdown an export-of-services split. The four tables it
 * touches are retagged first.
 */
#include <cmath>

#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// KSeF numbers recorded on the register copied onto the linked records that have none yet.
void numbers_from_register(Step& st) {
    st.open("v_z.dbf", "vz", "lpp");
    st.open("vd.dbf", "vd", "lpp");
    st.open("st_en.dbf", "ste", "lpp");
    table::WorkArea& kss = st.open("sam_rej.dbf", "kss");
    walk(kss, [&](table::WorkArea& e) {
        if (text_of(e, "nr_ksef").empty()) return;
        // Each register record may link to one record in each of v_z, vd and st_en; an empty link
        // is passed over.
        for (auto [link, alias] : {std::pair{"lpp_vz", "vz"}, std::pair{"lpp_vd", "vd"}, std::pair{"lpp_ste", "ste"}}) {
            if (text_of(e, link).empty()) continue;
            table::WorkArea& target = *st.s.workspace.area(alias);
            // A link counts only when found() reports a record after the seek, and a number the
            // target already holds is kept.
            if (!(target.seek(e.value(link), false) && target.found())) continue;
            if (!text_of(target, "nr_ksef").empty()) continue;
            target.put("nr_ksef", e.value("nr_ksef"));
            target.put("ksef_serw", e.value("ksef_serw"));
        }
    });
    for (const char* a : {"kss", "vz", "vd", "ste"}) st.close(a);
}

// Sales abroad without a breakdown taken as export of services.
void foreign_services(Step& st) {
    st.open("ksef_bsa.dbf", "bsa", "lpf");
    table::WorkArea& bs = st.open("ksef_bs.dbf", "bs");
    walk(bs, [&](table::WorkArea& h) {
        const std::string kraj = text_of(h, "kraj");
        // Invoices with is_k "1" are skipped, and so are those with no country or a Polish one.
        if (text_of(h, "is_k") == "1" || kraj.empty() || kraj == "PL") return;
        if (block_abs_sum(h, kBsBreakdownWide) > prog_zera || std::fabs(num(h, "brutto")) < prog_zera) return;
        const bool eu = eu_country(st.run, kraj);
        for_each_line(st.s, "bsa", "bs", [&](table::WorkArea& line) {
            // Only lines coded "OO" are recoded: to "np II" for an EU country and to "np I"
            // elsewhere.
            if (rate_code(line.value("ptu").str()) == "OO") line.put("ptu", rt::Value(eu ? "np II" : "np I"));
        });
        // Export of services, to a buyer in the EU or elsewhere: the lines' codes tell the two apart.
        h.put("eks_usl", h.value("brutto"));
        // The whole gross goes to services: nt and np are cleared and nu takes the gross, so a
        // gross of 500 gives nu 500 and eks_usl 500.
        set_zero(h, {"nt", "np"});
        h.put("nu", h.value("brutto"));
    });
    st.close("bs");
    st.close("bsa");
}

}  // namespace

bool I_26_01_034(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "034", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            for (const char* t : {"ksef_bsa", "st_en", "v_z", "vd"}) st.retag(t);
            numbers_from_register(st);
            foreign_services(st);
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
