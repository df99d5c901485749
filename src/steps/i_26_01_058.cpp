#include <cmath>

#include "lib/values/keys.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The rate text of an OSS rate group without amounts that reads as zero is blanked.
void blank_empty_oss_rates(Step& st) {
    walk(st.open("v_oss.dbf", "vos"), [](table::WorkArea& r) {
        for (int start : {28, 32, 36, 40}) {
            const double amounts = std::fabs(r.field_get(start + 1).num()) + std::fabs(r.field_get(start + 2).num());
            if (amounts < prog_zera && std::fabs(lib::VAL(lib::alltrim(r.field_get(start).str()))) < prog_zera)
                r.field_put(start, rt::Value(""));
        }
    });
    st.close("vos");
}

// Records of "vd.dbf" without a key get the next keys of the company's counter, in record order;
// the counter moves before the record takes its key, so a stop in between costs an unused key,
// never a key issued twice.
void key_records(Step& st) {
    table::WorkArea& klic = st.open("qrv_lpp.dbf", "klic");
    walk(st.open("vd.dbf", "vd"), [&](table::WorkArea& vd) {
        if (text_of(vd, "wtt").empty()) vd.put("wtt", rt::Value("N"));
        if (!text_of(vd, "lpp").empty()) return;
        std::string key = lib::NEXT_LPP(st.s.lpp_alfabet, klic.value("lpp").str());
        if (key.empty())
            throw rt::RuntimeError("The record-key counter is exhausted", rt::kGenWrite, klic.path().string(),
                                   "NEXT_LPP");
        if (key[0] == 'F') key[0] = 'G';
        klic.put("lpp", rt::Value(key));
        klic.commit();
        vd.put("lpp", rt::Value(key));
    });
    st.close("klic");
}

// Every keyed record gives its key to the document it points to when that document has none. Not
// only the records keyed just now: a run stopped between the keys and the links finishes the links
// the next time.
void link_documents(Step& st) {
    st.retag("ks_dok");
    table::WorkArea& dok = st.open("ks_dok.dbf", "dok", "lpp");
    walk(*st.s.workspace.area("vd"), [&](table::WorkArea& vd) {
        if (text_of(vd, "lpp").empty() || text_of(vd, "lpp_ks").empty()) return;
        if (dok.seek(vd.value("lpp_ks"), false) && dok.found() && text_of(dok, "lpp_vd").empty())
            dok.put("lpp_vd", vd.value("lpp"));
    });
    st.close("vd");
    st.close("dok");
}

void fill_wtt(Step& st, const char* file, const char* alias) {
    walk(st.open(file, alias), [](table::WorkArea& r) {
        if (text_of(r, "wtt").empty()) r.put("wtt", rt::Value("N"));
    });
    st.close(alias);
}

}  // namespace

bool I_26_01_058(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "058", .ksef = KsefFolders::last, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            if (st.field_width("vat_ptu.dbf", "ptu", 7) < 15)
                st.rebuild_from_template(simple_rebuild("vat_ptu.dbf", "aptu.dbf", "aptu"));
            blank_empty_oss_rates(st);
            key_records(st);
            link_documents(st);
            fill_wtt(st, "v_uea.dbf", "vea");
            fill_wtt(st, "ksef_bs.dbf", "bs");
            for (const char* t : {"vat_ptu", "v_oss", "vd", "v_uea", "ksef_bs"}) st.retag(t);
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
