#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/values/keys.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// The rate text of an OSS rate group without amounts is blanked when its value is below the
// threshold: zero, a text that is no number ("zw"), or a negative one.
void blank_empty_oss_rates(Step& st) {
    walk(st.open("v_oss.dbf", "vos"), [](table::WorkArea& r) {
        for (int start : {28, 32, 36, 40}) {
            const double amounts = std::fabs(r.field_get(start + 1).num()) + std::fabs(r.field_get(start + 2).num());
            if (amounts < prog_zera && lib::VAL(lib::alltrim(r.field_get(start).str())) < prog_zera)
                r.field_put(start, rt::Value(""));
        }
    });
    st.close("vos");
}

// The key the counter issues after `key`, never one beginning with "F"; "" when the counter is
// exhausted.
std::string next_key(Step& st, const std::string& key) {
    std::string next = lib::NEXT_LPP(st.s.lpp_alfabet, key);
    if (!next.empty() && next[0] == 'F') next[0] = 'G';
    return next;
}

// Records of "vd.dbf" without a key get the next keys of the company's counter, in record order,
// and the document each of them points to gets its key when it has none; documents of records
// keyed before are left as they are.
//
// The keys are worked out first, the counter moves last: until it has moved, a record that holds
// the very key its place in the order would get is one a stopped run of this step keyed, and it
// counts as keyed now. So a stop anywhere costs no key and issues none twice, and the next run
// links the documents of every record keyed in either run.
void key_records_and_link(Step& st) {
    table::WorkArea& klic = st.open("qrv_lpp.dbf", "klic");
    std::string key = klic.value("lpp").str();
    std::vector<std::pair<std::uint32_t, std::string>> keyed;  // record number, key
    {
        table::WorkArea& vd = st.open("vd.dbf", "vd");
        std::string next = next_key(st, key);
        for (vd.go_top(); !vd.eof(); vd.skip()) {
            if (!text_of(vd, "lpp").empty() && (next.empty() || vd.value("lpp").str() != next)) continue;
            if (next.empty())
                throw rt::RuntimeError("The record-key counter is exhausted", rt::kGenWrite, klic.path().string(),
                                       "NEXT_LPP");
            keyed.emplace_back(vd.recno(), next);
            key = next;
            next = next_key(st, key);
        }
        walk(vd, [&, at = std::size_t{0}](table::WorkArea& r) mutable {
            if (text_of(r, "wtt").empty()) r.put("wtt", rt::Value("N"));
            if (at < keyed.size() && keyed[at].first == r.recno()) r.put("lpp", rt::Value(keyed[at++].second));
        });
        vd.commit();
    }

    st.retag("ks_dok");
    table::WorkArea& dok = st.open("ks_dok.dbf", "dok", "lpp");
    table::WorkArea& vd = *st.s.workspace.area("vd");
    for (const auto& [rec, k] : keyed) {
        vd.go_to(rec);
        if (text_of(vd, "lpp_ks").empty()) continue;
        if (dok.seek(vd.value("lpp_ks"), false) && dok.found() && text_of(dok, "lpp_vd").empty())
            dok.put("lpp_vd", vd.value("lpp"));
    }
    dok.commit();
    st.close("vd");
    st.close("dok");

    if (!keyed.empty()) klic.put("lpp", rt::Value(key));
    st.close("klic");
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
            key_records_and_link(st);
            fill_wtt(st, "v_uea.dbf", "vea");
            fill_wtt(st, "ksef_bs.dbf", "bs");
            for (const char* t : {"vat_ptu", "v_oss", "vd", "v_uea", "ksef_bs"}) st.retag(t);
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps
